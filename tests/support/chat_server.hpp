// The chat-completions server stand-in (stand-ins/chat_server.py) as a child
// process on 127.0.0.1 for tests: started on a free port, answering from a
// script the test writes, recording every request it receives. Killed, and
// its files removed, when the object goes away.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "child_process.hpp"

namespace vesperin::test {

// One scripted answer: the status, the body bytes and a delay before it;
// the body sent `repeat` times in a row, each byte after `dripSeconds`.
// With `streamed`, the answer is a stream of server-sent events instead, one
// per piece of `pieces` (see stand-ins/chat_server.py), each after
// `paceSeconds`, the connection cut in the event after `cutAfter` pieces
// when that is not negative; with `errorAfter` not negative, the event
// {"error": errorMember} (errorMember is JSON text) comes after that many
// pieces, and the rest after it.
struct ScriptedAnswer {
  int status = 200;
  std::string body;
  double delaySeconds = 0;
  long repeat = 1;
  double dripSeconds = 0;
  bool streamed = false;
  std::vector<std::string> pieces = {};
  double paceSeconds = 0;
  bool firstUnpaced = false;  // the first piece at once, the pace after it
  long cutAfter = -1;
  long errorAfter = -1;
  std::string errorMember = {};
};

// A streamed answer of `pieces`, each after `paceSeconds`.
ScriptedAnswer streamedAnswer(std::vector<std::string> pieces, double paceSeconds = 0,
                              long cutAfter = -1);

// One request as the server received it.
struct RecordedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::string body;                                          // raw bytes
};

class ChatServer {
 public:
  // Starts the server on `port` (0: a free one) and waits (bounded) for its
  // listening line. Throws std::runtime_error when it does not come up. Also
  // clears the proxy variables of this process, so that libcurl talks to the
  // server directly.
  explicit ChatServer(const std::vector<ScriptedAnswer>& script = {}, int port = 0);
  ~ChatServer();
  ChatServer(const ChatServer&) = delete;
  ChatServer& operator=(const ChatServer&) = delete;

  // The endpoint, http://127.0.0.1:PORT/v1/chat/completions.
  const std::string& url() const { return serverUrl; }

  // Replaces the script: request number k (counting every request since the
  // start) gets answer k, the last answer once the script runs out.
  void setScript(const std::vector<ScriptedAnswer>& script);

  // The server's request log: one JSON line per request.
  std::string logPath() const { return dir + "/requests.jsonl"; }

  // Every request received so far, in order.
  std::vector<RecordedRequest> requests() const;

  // An OpenAI-style chat.completion answer whose message content is
  // `content` (raw UTF-8, as llama-server sends it).
  static std::string completionBody(const std::string& content);

 private:
  std::string dir;
  std::string serverUrl;
  std::unique_ptr<ChildProcess> process;
};

}  // namespace vesperin::test
