// piper's HTTP server stand-in (stand-ins/piper/piper/http_server.py) as a
// child process on 127.0.0.1 with the tone voice, started on a free port;
// its fault switch lies in a directory of its own. Killed when the object
// goes away. Throws std::runtime_error when it does not come up (bounded).
#pragma once

#include <memory>
#include <string>

#include "child_process.hpp"

namespace vesperin::test {

class PiperServer {
 public:
  PiperServer();
  PiperServer(const PiperServer&) = delete;
  PiperServer& operator=(const PiperServer&) = delete;

  // Makes the next request play the fault `mode` of the stand-in.
  void arm(const std::string& mode);
  // http://127.0.0.1:PORT/
  const std::string& url() const { return serverUrl; }

 private:
  const std::string armDir = "/tmp/vesperin-piper-server-arm";
  std::unique_ptr<ChildProcess> process;
  std::string serverUrl;
};

}  // namespace vesperin::test
