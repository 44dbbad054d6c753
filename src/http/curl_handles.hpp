// Owners of the libcurl objects a transfer needs, so every path out of a
// transfer (a return, a throw) frees them.
//
// Each is a std::unique_ptr with libcurl's own release function; a null
// holder is what a failed curl_easy_init or curl_slist_append gives. Not
// copyable; move to hand one on.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace vesperin {

struct CurlEasyCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct CurlMultiCleanup {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct CurlListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// An easy handle, from curl_easy_init.
using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;
// A multi handle, from curl_multi_init. REQUIRES: every easy handle added
// to it is removed before it goes.
using CurlMulti = std::unique_ptr<CURLM, CurlMultiCleanup>;
// A header list, from curl_slist_append. REQUIRES: it outlives every
// transfer of the handle it is set on.
using CurlHeaders = std::unique_ptr<curl_slist, CurlListFree>;

}  // namespace vesperin
