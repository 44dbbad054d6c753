// Synthesis by piper's own HTTP server (python3 -m piper.http_server), which
// keeps its voice loaded: one POST of {"text": ...} per text, answered with
// the whole WAV file of it.
//
// The server's Content-Type says nothing (Flask's text/html), so the answer
// is taken for a WAV file only by its bytes. The pure parts (the request
// body, the WAV check, the failure texts) are plain functions; the exchange
// is one blocking call on the caller's thread, bounded in time and answer
// size, aborted by a stop request. Failures are reported by the result after
// one line on standard error; a stop is silent. Nothing throws.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "http/http_exchange.hpp"

namespace vesperin {

// Limits of one exchange: a minute of speech at 22050 Hz is 2.6 MB, so an
// answer near the limit is no reply's speech.
inline constexpr long kSpeechServerConnectSeconds = 3;
inline constexpr std::size_t kMaxSpeechAnswerBytes = 64 * 1024 * 1024;

// {"text":"..."} with `text` escaped as JSON.
std::string speechRequestBody(const std::string& text);

// True when `bytes` begin as a RIFF/WAVE file does.
bool looksLikeWav(const std::string& bytes);

// The one-line message (without its line feed) for an exchange with the
// server at `url` that gave no WAV file, or nothing when it gave one or was
// stopped.
std::optional<std::string> speechServerFailure(const std::string& url,
                                               const ExchangeOutcome& outcome);

// Posts `text` to the server at `url` and writes its WAV answer to
// `outputWav` (a fresh file, never through a link). `totalSeconds` bounds
// the whole exchange. Returns true when the file is written; false after one
// line on standard error, or silently after a stop request.
bool synthesizeOnServer(const std::string& url, const std::string& text,
                        const std::string& outputWav, long totalSeconds);

// Posts `text` to the server at `url` and returns its WAV answer's bytes,
// kept in memory. Nothing after one line on standard error, or silently
// after a stop request.
std::optional<std::string> speechFromServer(const std::string& url, const std::string& text,
                                            long totalSeconds);

}  // namespace vesperin
