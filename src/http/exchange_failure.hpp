// The one reading of an HTTP exchange's outcome (http_exchange.hpp) as a
// failure message, each client giving its own words for it.
//
// Pure functions with no state; nothing is printed and nothing throws.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "http/http_exchange.hpp"

namespace vesperin {

// How one client words the failures of an exchange.
struct ExchangeTexts {
  std::string cannotSetUp;     // the whole message when the exchange could not be made
  std::string tooLarge;        // the whole message when the answer outgrew its limit
  std::string transferFailed;  // before libcurl's text for a failed transfer
  std::string afterTransfer;   // after libcurl's text
  std::string badStatus;       // before the status of an answer outside 200..299
  std::string beforeBody;      // between that status and the answer's body
  // The body on one line, cut at this many bytes (error_line.hpp); nothing:
  // the whole body as received, line breaks and all.
  std::optional<std::size_t> echoedBodyBytes;
  // A successful answer that `usable` refuses is a failure too: `unusable`
  // and the body as above. Without `usable` every such answer is used.
  std::function<bool(const std::string& body)> usable;
  std::string unusable;
};

// True when a stop request or the cancellation ended the exchange: that is
// no failure to report.
bool endedOnPurpose(const ExchangeOutcome& outcome);

// The failure message for `outcome` in the words of `texts`, or nothing when
// the answer is there and usable. A transfer that ended otherwise than by
// libcurl's own failure (a stop, the cancellation, the body sink) is told as
// a failed transfer with libcurl's text, since the caller that wants silence
// or its own word for those knows them by the verdict (endedOnPurpose).
std::optional<std::string> exchangeFailure(const ExchangeOutcome& outcome,
                                           const ExchangeTexts& texts);

}  // namespace vesperin
