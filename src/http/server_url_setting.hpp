// The reader of a setting that names an HTTP server (setting_table.hpp),
// beside the exchange whose rules of a URL it applies.
#pragma once

#include <string>

namespace vesperin {

// The URL of piper's server: http:// or https://, and a whole URL after it
// (a host, a port from 1 to 65535 if any). The text is kept in `value` even
// when it is refused, so the refused configuration still shows what was
// asked for; the refusal shows it with its password hidden.
std::string readServerUrl(const std::string& name, const std::string& text, std::string& value);

}  // namespace vesperin
