// The recognition server stand-in (stand-ins/whisper_server.py) as a child
// process on 127.0.0.1 for tests: started on a free port with whisper-server's
// command line, answering inferences itself or from a script the test writes,
// recording every request it receives. Killed, and its files removed, when
// the object goes away.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "child_process.hpp"

namespace vesperin::test {

// One scripted answer to a POST on the inference path. `infer` leaves the
// request to the stand-in's own inference; `neverEnds` sends the headers and
// part of the body, then keeps the connection open.
struct WhisperAnswer {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  double delaySeconds = 0;
  bool neverEnds = false;
  bool infer = false;
};

// One part of a multipart form as the server received it.
struct FormPart {
  std::string name;
  std::string filename;     // empty when the part had none
  std::string contentType;  // empty when the part had none
  std::string value;        // raw bytes
};

struct RecognitionRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  bool multipart = false;
  std::vector<FormPart> parts;
};

class WhisperServer {
 public:
  // Starts the stand-in as "whisper_server.py -m MODEL --host 127.0.0.1
  // --port PORT -l cs -nt" plus `extraArgs` (MODEL is a file of its own;
  // port 0 takes a free one) and waits (bounded) for its listening line.
  // Throws std::runtime_error when it does not come up. Clears the proxy
  // variables of this process, so that libcurl talks to it directly.
  explicit WhisperServer(const std::vector<WhisperAnswer>& script = {}, int port = 0,
                         const std::vector<std::string>& extraArgs = {});
  ~WhisperServer();
  WhisperServer(const WhisperServer&) = delete;
  WhisperServer& operator=(const WhisperServer&) = delete;

  // http://127.0.0.1:PORT/inference
  const std::string& url() const { return serverUrl; }
  int port() const { return listenPort; }

  // Replaces the script: the k-th POST on the inference path (counting
  // from 0, since the start) gets answer k, the last one once the script
  // runs out; an empty script lets the stand-in infer every request.
  void setScript(const std::vector<WhisperAnswer>& script);

  // Every request received so far, in order.
  std::vector<RecognitionRequest> requests() const;

 private:
  std::string dir;
  std::string serverUrl;
  int listenPort = 0;
  std::unique_ptr<ChildProcess> process;
};

// The URL of a port on 127.0.0.1 where nothing listens (bound, then closed).
std::string closedPortUrl();

}  // namespace vesperin::test
