// Text, encoding and hash helpers.
//
// Texts are UTF-8 byte strings; UTF-16 (std::u16string) appears only at
// wide-character interfaces and dialogs. The "ANSI" code page of the file
// system boundary is UTF-8 itself on Linux, so the ANSI converters are
// identities that do not depend on the process locale.
//
// Every helper taking a zero-terminated text accepts null and then gives an
// empty result (or 0, or false). Nothing here logs; only
// utf8_to_utf16_checked throws.
#pragma once

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

// Text of a fixed char field of a C record, never reading past its end (a
// field filled to the brim has no terminating zero).
template <size_t N>
std::string field_text(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// Replaces every occurrence of `from`, resuming behind each inserted text
// (so "a" -> "aa" in "aaa" gives "aaaaaa"). Returns the number of
// replacements; an empty `from` replaces nothing.
int replace_all(std::string& text, const std::string& from, const std::string& to);

// Splits at every character of `delimiters`, dropping empty pieces. The list
// is cleared first; returns the number of pieces.
int split(const char* text, const char* delimiters, std::vector<std::string>& out);

// Copy of the text without leading and trailing characters of `chars`; a
// null `chars` gives the text unchanged.
std::string trim(const char* text, const char* chars);

// Lower-cases count bytes with the process-wide default locale; returns
// count, or 0 for a null pointer or a count that is not positive.
int to_lower(const char* src, int count, char* dst);

// Two lower-case digits per byte.
std::string hex_encode(const void* data, int count);
// Zero-fills capacity bytes of out, then decodes digit pairs (see the .cpp).
bool hex_decode(const char* text, void* out, int capacity);

// A secret (an app key, a client id) as it may appear in a log line: its
// first four characters when it is 16 or more long, then "***" and its
// length in parentheses; empty for an empty secret.
std::string mask_secret(const std::string& secret);

// Copies text into a fixed field of `size` bytes, zero-terminated; a text
// that does not fit is cut before the last whole UTF-8 character that fits,
// so the field never ends in half a character. Null or zero size: nothing.
void copy_utf8_text(char* dst, size_t size, const std::string& text);

// Keeps A-Z a-z 0-9 - . _, space -> "+", every other byte -> %XX (upper case).
std::string url_encode(const char* text);
// %XX -> byte, "+" -> space, anything else (a lone "%" too) copied; ends at
// the first zero byte the decoding produces.
std::string url_decode(const char* text);
// Same decoding of in_len bytes into out: at most capacity - 1 bytes and a
// terminating zero. Returns the bytes written (terminator not counted).
int url_decode_into(const char* in, int in_len, char* out, int capacity);

// Base64 of the text's bytes / the decoded bytes up to the first zero byte.
std::string base64_encode_text(const char* text);
std::string base64_decode_text(const char* text);

// MD5 as 32 lower-case hex digits.
std::string md5_hex(const char* text);
// count <= 0 gives the digest of empty input; a null pointer an empty text.
std::string md5_hex_of_buffer(const void* data, int count);
// Empty text when the file cannot be opened or read, or is not a regular
// file (a FIFO is never waited on).
std::string md5_hex_of_file(const char* path);

// A value of 16 bytes kept in text order; all zero = invalid.
class uuid {
public:
    uuid();

    // Random (version 4) value.
    static uuid generate();
    // 32 hex digits in either case, "-" allowed anywhere; anything else
    // (braces, spaces, a digit more or less) gives the all-zero value.
    static uuid parse(const std::string& text);

    static bool is_hex_char(char c);
    static int hex_char_value(char c);
    static uint8_t hex_pair_to_byte(char high, char low);

    // 8-4-4-4-12 lower-case hex digits.
    std::string to_string() const;
    std::string text() const { return to_string(); }
    // Same 36 characters; leaves the stream in hex mode with fill '0'.
    std::ostream& write_to(std::ostream& os) const;

    bool is_valid() const;
    bool operator==(const uuid& other) const;
    bool operator!=(const uuid& other) const { return !(*this == other); }
    void swap(uuid& other);

    const uint8_t* bytes() const { return bytes_; }

private:
    uint8_t bytes_[16];
};

inline std::ostream& operator<<(std::ostream& os, const uuid& id) { return id.write_to(os); }
inline void swap(uuid& a, uuid& b) { a.swap(b); }

// New random identifier as 36 lower-case characters (uuid::generate).
std::string new_guid_text();

// UTF conversions. Each invalid UTF-8 sequence (or unpaired surrogate)
// becomes U+FFFD; the zero-terminated forms stop at the first zero.
std::string utf16_to_utf8(const char16_t* text);
std::u16string utf8_to_utf16(const char* text);
std::string utf8_to_ansi(const char* text);
std::string ansi_to_utf8(const char* text);
std::string utf16_to_ansi(const std::u16string& text);
// Whole string; a leading byte order mark is removed and the result ends at
// the first zero code unit.
std::u16string ansi_to_utf16(const std::string& text);
// Strict: throws std::runtime_error("Invalid UTF-8 sequence.") on bad input.
std::u16string utf8_to_utf16_checked(const std::string& text);
