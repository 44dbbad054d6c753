#include "whisper_server.hpp"

#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "base64.hpp"

namespace vesperin::test {
namespace {

constexpr char kListening[] = "whisper server listening at ";
constexpr char kInferencePath[] = "/inference";

// Null and every other non-string value become empty, so a part without a file name looks the same
// as one with an empty name.
std::string stringOrEmpty(const nlohmann::json& value) {
  return value.is_string() ? value.get<std::string>() : "";
}

}  // namespace

WhisperServer::WhisperServer(const std::vector<WhisperAnswer>& script, int port,
                             const std::vector<std::string>& extraArgs) {
  // Proxy settings would send requests for the loopback address elsewhere. They are removed from
  // the whole test process and stay removed after this object is gone; as unsetenv is not
  // thread-safe, no other thread should be using the environment meanwhile.
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    unsetenv(name);
  }
  std::string pattern =
      (std::filesystem::temp_directory_path() / "vesperin-whisper-XXXXXX").string();
  // mkdtemp overwrites the X's in place, which is why the pattern is a writable string.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir = pattern;
  std::ofstream(dir + "/model.bin") << "";
  setScript(script);
  std::vector<std::string> argv = {"python3",
                                   VESPERIN_SOURCE_DIR "/stand-ins/whisper_server.py",
                                   "-m",
                                   dir + "/model.bin",
                                   "--host",
                                   "127.0.0.1",
                                   "--port",
                                   std::to_string(port),
                                   "-l",
                                   "cs",
                                   "-nt",
                                   "--log",
                                   dir + "/requests.jsonl",
                                   "--script",
                                   dir + "/script.jsonl"};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  process = std::make_unique<ChildProcess>(argv);
  // The newline proves that the first line is complete, so the parsing below never sees half a
  // URL.
  if (!process->waitForStdout("\n", std::chrono::seconds(20))) {
    throw std::runtime_error("whisper server stand-in did not start: " + process->err());
  }
  const std::string& line = process->out();
  const auto start = line.find(kListening);
  if (start == std::string::npos) throw std::runtime_error("unexpected line: " + line);
  const std::string base =
      line.substr(start + sizeof kListening - 1, line.find('\n') - start - (sizeof kListening - 1));
  serverUrl = base + kInferencePath;
  listenPort = std::stoi(base.substr(base.rfind(':') + 1));
}

WhisperServer::~WhisperServer() {
  // The server has to end before its folder goes, as it keeps its log there. The error code keeps
  // remove_all from throwing out of the destructor.
  process.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

void WhisperServer::setScript(const std::vector<WhisperAnswer>& script) {
  // Written beside and renamed into place, so the server never reads half a
  // script.
  const std::string path = dir + "/script.jsonl";
  {
    std::ofstream out(path + ".new", std::ios::binary | std::ios::trunc);
    for (const auto& answer : script) {
      // JSON text must be valid UTF-8, so base64 lets a body hold any bytes. dump() without
      // indentation writes no line breaks, which keeps one answer to a line.
      const nlohmann::json line = {{"status", answer.status},
                                   {"body_b64", base64Encode(answer.body)},
                                   {"content_type", answer.contentType},
                                   {"delay", answer.delaySeconds},
                                   {"never_ends", answer.neverEnds},
                                   {"infer", answer.infer}};
      out << line.dump() << '\n';
    }
  }
  // The block above has closed the stream by now, so the file is fully written when it takes the
  // script's name.
  std::filesystem::rename(path + ".new", path);
}

// Returns the requests in log order, and an empty list while there is no log file.
std::vector<RecognitionRequest> WhisperServer::requests() const {
  std::vector<RecognitionRequest> result;
  std::ifstream in(dir + "/requests.jsonl", std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    const auto entry = nlohmann::json::parse(line);
    RecognitionRequest request;
    request.method = entry.at("method").get<std::string>();
    request.path = entry.at("path").get<std::string>();
    // Kept as a list of pairs, so repeated headers and their order survive.
    for (const auto& header : entry.at("headers")) {
      request.headers.emplace_back(header.at(0).get<std::string>(),
                                   header.at(1).get<std::string>());
    }
    // Only a multipart request has an array here; for others `parts` stays empty.
    request.multipart = entry.at("parts").is_array();
    if (request.multipart) {
      for (const auto& part : entry.at("parts")) {
        request.parts.push_back({stringOrEmpty(part.at("name")), stringOrEmpty(part.at("filename")),
                                 stringOrEmpty(part.at("content_type")),
                                 base64Decode(part.at("value_b64").get<std::string>())});
      }
    }
    result.push_back(std::move(request));
  }
  return result;
}

std::string closedPortUrl() {
  const int sock = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The zeroed address asks for port 0, so the kernel picks a free one, which getsockname then
  // reports. The socket never listens, and once it is closed a connection to that port is refused.
  bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
  close(sock);
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/inference";
}

}  // namespace vesperin::test
