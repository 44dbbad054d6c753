/*
 * Polls the stop request from libcurl's progress callback.
 */
#include "http/curl_stop.hpp"

#include "stop_request.hpp"

namespace vesperin {
namespace {

int abortWhenStopped(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return stopRequested() ? 1 : 0;
}

}  // namespace

void abortTransferOnStop(CURL* curl) {
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abortWhenStopped);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, nullptr);
  // NOPROGRESS is 1 by default, and libcurl would then never call the function.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
}

}  // namespace vesperin
