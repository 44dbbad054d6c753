/*
 * Starts a Python HTTP server as a child process and takes its address from the output it prints.
 * Faults are passed through a file in a directory whose path the server gets in its environment.
 */
#include "piper_server.hpp"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <map>
#include <stdexcept>
#include <vector>

namespace vesperin::test {

using namespace std::chrono_literals;

PiperServer::PiperServer() {
  mkdir(armDir.c_str(), 0755);
  process = std::make_unique<ChildProcess>(
      std::vector<std::string>{"python3", "-m", "piper.http_server", "-m", "/etc/hostname",
                               "--host", "127.0.0.1", "--port", "0"},
      std::map<std::string, std::string>{
          {"PYTHONPATH", std::string(VESPERIN_SOURCE_DIR) + "/stand-ins/piper"},
          {"PYTHONDONTWRITEBYTECODE", "1"},
          {"VESPERIN_STANDIN_VOICE", "tone"},
          {"VESPERIN_STANDIN_ARM_DIR", armDir}});
  // The closing slash and line end show that the address is complete before it is cut out.
  if (!process->waitForStdout("/\n", 20s)) throw std::runtime_error("no piper server");
  const std::string line = process->out();
  serverUrl = line.substr(line.find("http://"), line.find('\n') - line.find("http://"));
}

// The temporary stream closes at the end of the statement, so the mode is written out when arm
// returns.
void PiperServer::arm(const std::string& mode) { std::ofstream(armDir + "/piper-server") << mode; }

}  // namespace vesperin::test
