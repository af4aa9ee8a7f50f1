// Logging of the push library: every line goes through the log callback the
// caller set (nothing is logged before that), prefixed "[ripl]".
#pragma once

#include <cstddef>
#include <string>

#include "common/client/client_context.h"

zentoc::client::client_context& ripl_ctx();

#define RIPL_LOG(level, ...) ripl_ctx().log((level), __VA_ARGS__)

// A secret (client id, which is the access token at first sign-in; app key)
// as it may appear in a log line: at most its first four characters when it
// is long, then "***" and its length.
std::string ripl_mask(const std::string& secret);

// A prop text for a log line: "\n" shown as ",", the values of the keys that
// carry the identity or the app key ("u", "id") masked.
std::string ripl_prop_for_log(const char* prop, size_t length);

// A text for a log line with "\n" shown as ",".
std::string ripl_text_for_log(const std::string& text);
