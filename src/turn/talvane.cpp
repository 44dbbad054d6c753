// talvane, the voice node: listens to the robot's microphone, has the
// utterance transcribed, asks the language model and speaks the reply.
#include <iostream>
#include <string>
#include <vector>

#include "base/error_line.hpp"
#include "line_output.hpp"
#include "program_version.hpp"
#include "turn/conversation.hpp"
#include "turn/entry.hpp"
#include "turn/readiness.hpp"

namespace {

constexpr const char* kInitFailed = "Failed to initialize voice system\n";
constexpr const char* kUnknownOption = "talvane: unknown option '";
constexpr const char* kUnknownOptionEnd = "'\n";
constexpr const char* kTooManyArguments = "talvane: too many arguments: ";
constexpr const char* kTooManyArgumentsEnd = " given, at most ";
constexpr const char* kCheckTakesOne = "talvane: --check takes one interface at most\n";

// talvane --check [interface]: the interface from the command line, else
// the microphone's; the stream is joined where the node would join it, on
// R1_NETWORK_INTERFACE when that is set.
int check(const std::vector<std::string>& args) {
  // `args[0]` is the option itself, so `--check eth0` has size 2 and passes, while one more word
  // makes it 3 and ends with status 1.
  if (args.size() > 2) {
    std::cerr << kCheckTakesOne;
    return 1;
  }
  const std::string given = args.size() == 2 ? args[1] : "";
  // `setup.errors` does not end the check here as it does in main: the whole setup goes on to
  // runReadinessCheck, whose result becomes the exit status.
  const vesperin::VoiceNodeSetup setup =
      vesperin::resolveVoiceNode({}, vesperin::processEnvironment(), given);
  const std::string& micInterface = setup.config.stt.interfaceName;
  // Both branches are named strings, so the reference binds to one of them without a copy; `given`
  // and `setup` outlive the call below.
  const std::string& interfaceName = args.size() == 2 ? given : micInterface;
  return vesperin::runReadinessCheck(setup, interfaceName, micInterface, std::cout);
}

}  // namespace

int main(int argc, char** argv) {
  vesperin::makeOutputLineBuffered();
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Every request but kRun ends the program inside the switch: 0 for help and version, 2 for an
  // unknown option, 1 for wrong usage, and check()'s own result.
  switch (vesperin::readEntryRequest(args)) {
    case vesperin::EntryRequest::kUsage:
      std::cerr << vesperin::usageText(argv[0]);
      return 1;
    case vesperin::EntryRequest::kHelp:
      std::cout << vesperin::helpText(argv[0]);
      return 0;
    case vesperin::EntryRequest::kUnknownOption:
      std::cerr << kUnknownOption << vesperin::oneLine(args[0]) << kUnknownOptionEnd
                << vesperin::usageText(argv[0]);
      return 2;
    case vesperin::EntryRequest::kTooManyArguments:
      std::cerr << kTooManyArguments << args.size() << kTooManyArgumentsEnd
                << vesperin::kMaxArguments << "\n"
                << vesperin::usageText(argv[0]);
      return 1;
    case vesperin::EntryRequest::kVersion:
      std::cout << vesperin::versionLine("talvane");
      return 0;
    case vesperin::EntryRequest::kCheck:
      return check(args);
    case vesperin::EntryRequest::kRun:
      break;
  }
  // kRun must mean at least one argument: `args[0]` and `args.begin() + 1` are used here with no
  // test of the size.
  const std::string& interfaceName = args[0];
  const std::vector<std::string> optional(args.begin() + 1, args.end());
  const vesperin::VoiceNodeSetup setup =
      vesperin::resolveVoiceNode(optional, vesperin::processEnvironment(), interfaceName);
  // All errors are printed, not just the first, and no Conversation is built.
  if (!setup.errors.empty()) {
    for (const std::string& line : setup.errors) std::cerr << line << '\n';
    std::cerr << kInitFailed;
    return 1;
  }
  const vesperin::ConversationConfig& config = setup.config;

  // The inner block destroys the conversation before main returns, after a failed init() too, and
  // while `setup`, which `config` refers to, is still alive.
  int status = 0;
  {
    vesperin::Conversation conversation(config);
    if (!conversation.init(interfaceName)) {
      std::cerr << kInitFailed;
      status = 1;
    } else {
      conversation.run();
    }
  }
  return status;
}
