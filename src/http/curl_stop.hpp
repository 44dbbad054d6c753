// Lets a stop request (stop_request.hpp) end a libcurl transfer: a server
// that drips its answer or never answers must not hold the node past a stop.
#pragma once

#include <curl/curl.h>

namespace vesperin {

// Installs on `curl` a progress function that aborts the transfer once a stop
// has been requested; curl_easy_perform then returns CURLE_ABORTED_BY_CALLBACK.
// libcurl calls the function at least once a second while a transfer waits,
// and a stop signal cuts its wait short, so the abort follows a stop within
// about a second. Replaces any progress function set before.
// REQUIRES: `curl` is a valid easy handle.
void abortTransferOnStop(CURL* curl);

}  // namespace vesperin
