#include "transfer_check.hpp"

#include "llm_messages.hpp"

namespace vesperin {

std::optional<std::string> transferFailure(CURLcode result, long status,
                                           const std::string& response) {
  if (result != CURLE_OK) {
    // Whatever part of an answer had arrived is of no use after a failed
    // transfer, so only libcurl's reason is reported.
    return std::string(kRequestFailedPrefix) + curl_easy_strerror(result);
  }
  if (status < 200 || status > 299) {
    return kHttpStatusPrefix + std::to_string(status) + kHttpStatusResponseSeparator + response;
  }
  return std::nullopt;
}

}  // namespace vesperin
