/*
 * Runs a scripted HTTP server as a child process and trades data with it through two files in a
 * fresh temporary directory. The script goes in as one JSON line per answer, and the request log
 * is parsed anew on each call to requests(). Bodies travel as Base64 both ways, because JSON
 * strings cannot hold arbitrary bytes. The directory and script must exist before the server
 * starts, and the server must be gone before the directory is removed.
 */
#include "chat_server.hpp"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "base64.hpp"

namespace vesperin::test {

namespace {

constexpr char kListening[] = "listening on ";

}  // namespace

ChatServer::ChatServer(const std::vector<ScriptedAnswer>& script, int port) {
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    unsetenv(name);
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "vesperin-chat-XXXXXX").string();
  // mkdtemp replaces the X's in place, so the pattern has to be a writable string and then holds
  // the real name. dir must be set before setScript and logPath, which build their paths from it.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir = pattern;
  setScript(script);
  process = std::make_unique<ChildProcess>(std::vector<std::string>{
      "python3", VESPERIN_SOURCE_DIR "/stand-ins/chat_server.py", "--port", std::to_string(port),
      "--log", logPath(), "--script", dir + "/script.jsonl"});
  // Waiting for the line end, not just the prefix, keeps a half-written address from being cut out
  // below.
  if (!process->waitForStdout("\n", std::chrono::seconds(20))) {
    throw std::runtime_error("chat server did not start: " + process->err());
  }
  const std::string& line = process->out();
  const auto start = line.find(kListening);
  if (start == std::string::npos) throw std::runtime_error("unexpected line: " + line);
  // sizeof counts the terminating null, hence the - 1: the prefix is 13 characters, so in a line
  // that starts with it the address begins at index 13.
  serverUrl =
      line.substr(start + sizeof kListening - 1, line.find('\n') - start - (sizeof kListening - 1));
}

ChatServer::~ChatServer() {
  process.reset();
  // With an error_code, a failed removal is reported there and not thrown out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

void ChatServer::setScript(const std::vector<ScriptedAnswer>& script) {
  // Written beside and renamed into place, so the server never reads half a
  // script.
  const std::string path = dir + "/script.jsonl";
  {
    std::ofstream out(path + ".new", std::ios::binary | std::ios::trunc);
    for (const auto& answer : script) {
      nlohmann::json line = {{"status", answer.status},
                             {"body_b64", base64Encode(answer.body)},
                             {"delay", answer.delaySeconds},
                             {"repeat", answer.repeat},
                             {"drip", answer.dripSeconds}};
      if (answer.streamed) {
        line["stream"] = answer.pieces;
        line["pace"] = answer.paceSeconds;
        if (answer.firstUnpaced) line["first_unpaced"] = true;
        if (answer.cutAfter >= 0) line["cut_after"] = answer.cutAfter;
        if (answer.errorAfter >= 0) {
          line["error_after"] = answer.errorAfter;
          // Parsed so that it is nested as a JSON value, not quoted as a string. Text that is not
          // JSON throws here, before the rename, and the previous script stays in place.
          line["error"] = nlohmann::json::parse(answer.errorMember);
        }
      }
      out << line.dump() << '\n';
    }
  }
  std::filesystem::rename(path + ".new", path);
}

ScriptedAnswer streamedAnswer(std::vector<std::string> pieces, double paceSeconds, long cutAfter) {
  ScriptedAnswer answer;
  answer.streamed = true;
  answer.pieces = std::move(pieces);
  answer.paceSeconds = paceSeconds;
  answer.cutAfter = cutAfter;
  return answer;
}

std::vector<RecordedRequest> ChatServer::requests() const {
  std::vector<RecordedRequest> result;
  std::ifstream in(logPath(), std::ios::binary);
  std::string line;
  // While there is no log file yet the stream is in a failed state, so the loop does not run and
  // the result is empty.
  while (std::getline(in, line)) {
    const auto entry = nlohmann::json::parse(line);
    RecordedRequest request;
    request.method = entry.at("method").get<std::string>();
    request.path = entry.at("path").get<std::string>();
    for (const auto& header : entry.at("headers")) {
      request.headers.emplace_back(header.at(0).get<std::string>(),
                                   header.at(1).get<std::string>());
    }
    request.body = base64Decode(entry.at("body_b64").get<std::string>());
    result.push_back(std::move(request));
  }
  return result;
}

std::string ChatServer::completionBody(const std::string& content) {
  // ordered_json keeps the members in the order written here; plain json would sort them by name.
  const nlohmann::ordered_json answer = {
      {"id", "chatcmpl-test"},
      {"object", "chat.completion"},
      {"model", "stand-in"},
      {"choices",
       {{{"index", 0},
         {"message", {{"role", "assistant"}, {"content", content}}},
         {"finish_reason", "stop"}}}},
  };
  return answer.dump();
}

}  // namespace vesperin::test
