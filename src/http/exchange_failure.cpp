/*
 * Joins a client's own texts with libcurl's reason, or with the status and body, into one message
 * chosen by the verdict. A stop or cancellation also yields a message, so callers wanting silence
 * ask endedOnPurpose.
 */
#include "http/exchange_failure.hpp"

#include "base/error_line.hpp"

namespace vesperin {
namespace {

std::string echoed(const std::string& body, const ExchangeTexts& texts) {
  // Tests whether a limit is set, not its value, so 0 still goes through oneLine.
  return texts.echoedBodyBytes ? oneLine(body, *texts.echoedBodyBytes) : body;
}

}  // namespace

bool endedOnPurpose(const ExchangeOutcome& outcome) {
  return outcome.verdict == ExchangeVerdict::kStopped ||
         outcome.verdict == ExchangeVerdict::kCancelled;
}

std::optional<std::string> exchangeFailure(const ExchangeOutcome& outcome,
                                           const ExchangeTexts& texts) {
  switch (outcome.verdict) {
    case ExchangeVerdict::kCannotSetUp:
      return texts.cannotSetUp;
    case ExchangeVerdict::kTooLarge:
      return texts.tooLarge;
    case ExchangeVerdict::kSinkEnded:
    case ExchangeVerdict::kStopped:
    case ExchangeVerdict::kCancelled:
    case ExchangeVerdict::kTransportFailed:
      // Whatever part of an answer had arrived is of no use after a failed
      // transfer, so only libcurl's reason is reported.
      return texts.transferFailed + outcome.transferText + texts.afterTransfer;
    case ExchangeVerdict::kBadStatus:
      return texts.badStatus + std::to_string(outcome.status) + texts.beforeBody +
             echoed(outcome.body, texts);
    case ExchangeVerdict::kDone:
      // Tested before the call because an empty std::function throws when invoked.
      if (!texts.usable || texts.usable(outcome.body)) return std::nullopt;
      return texts.unusable + echoed(outcome.body, texts);
  }
  // A verdict matching no case yields no message.
  return std::nullopt;
}

}  // namespace vesperin
