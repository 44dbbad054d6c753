/*
 * Tests a setting's text for its scheme, then as a whole URL, and returns the first refusal, or an
 * empty string when both pass.
 */
#include "http/server_url_setting.hpp"

#include "base/error_line.hpp"
#include "http/http_exchange.hpp"

namespace vesperin {
namespace {

constexpr const char* kTakesUrl = " must be a URL of ";
constexpr const char* kGotUrl = ", got ";
constexpr const char* kNoUrl = " is no URL: '";
constexpr const char* kNoUrlExample = "' (such as http://127.0.0.1:5000/)";

}  // namespace

std::string readServerUrl(const std::string& name, const std::string& text, std::string& value) {
  value = text;
  if (!hasHttpScheme(text)) {
    return name + kTakesUrl + kAllowedSchemes + kGotUrl + oneLine(redactedUrl(text));
  }
  if (!isHttpUrl(text)) return name + kNoUrl + oneLine(redactedUrl(text)) + kNoUrlExample;
  return "";
}

}  // namespace vesperin
