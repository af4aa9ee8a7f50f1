/*
 * Turns multi-line push texts into single log lines, masking the identity values of props, and
 * holds the one client context that RIPL_LOG writes through.
 */
#include "ripl_log.h"

#include <cstring>

#include "common/utils/text_utils.h"

zentoc::client::client_context& ripl_ctx() {
    static zentoc::client::client_context ctx("[ripl]");
    return ctx;
}

std::string ripl_mask(const std::string& secret) { return mask_secret(secret); }

std::string ripl_prop_for_log(const char* prop, size_t length) {
    std::string out;
    if (!prop) return out;
    // Only the text up to a zero byte can show in a line anyway.
    const void* nul = std::memchr(prop, '\0', length);
    if (nul) length = static_cast<size_t>(static_cast<const char*>(nul) - prop);
    const char* end = prop + length;
    const char* line = prop;
    // The test includes end, so a text that closes with a line break still gives an empty last
    // piece: "a:1\n" becomes "a:1,".
    while (line <= end) {
        const char* nl = static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
        const char* line_end = nl ? nl : end;
        std::string one(line, static_cast<size_t>(line_end - line));
        size_t colon = one.find(':');
        if (colon != std::string::npos) {
            std::string key = one.substr(0, colon);
            // Masks everything after the first colon, so a value that itself holds colons is
            // covered whole.
            if (key == "u" || key == "id") one = key + ":" + ripl_mask(one.substr(colon + 1));
        }
        if (line != prop) out += ',';
        out += one;
        if (!nl) break;
        line = nl + 1;
    }
    return out;
}

std::string ripl_text_for_log(const std::string& text) {
    // Copying through c_str() ends the text at its first zero byte.
    std::string out(text.c_str());
    for (char& c : out)
        if (c == '\n') c = ',';
    return out;
}
