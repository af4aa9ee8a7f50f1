// Lenient access to server answers over jsoncpp, and text <-> number
// conversions through standard string streams.
//
// Nothing here throws or reports an error: every helper falls back to a null
// value, the caller's default or 0. Servers send numbers as text, booleans as
// text and integers where text was expected, so the getters accept each value
// in whatever form it arrives.
#pragma once

#include <cstdint>
#include <string>

#include <json/json.h>

// Deepest nesting json_parse accepts (arrays and objects inside each other).
constexpr int kJsonStackLimit = 1000;

// Parses UTF-8 text (comments allowed, any value as the root). An absent text,
// invalid or truncated text, or text nested deeper than kJsonStackLimit gives
// a null value.
Json::Value json_parse(const char* text);

// The member `key` of `value` (a copy), or a null value when `value` is not a
// non-empty object, the key is absent (null) or the member is missing.
Json::Value json_get_member(const Json::Value& value, const char* key);

// Typed member getters. Each returns `def` when the key is null, `value` is
// not a non-empty object, or the member is missing or null; otherwise the
// member is converted by its kind:
// - numbers: integers as they are, reals truncated toward zero; a number the
//   target type cannot hold is clamped to the nearest value it can hold;
// - non-empty strings: the leading decimal number as a string stream reads
//   it (0 when the text does not start with one); empty strings give `def`;
// - booleans: 1 or 0 for json_get_int, `def` for the 64-bit getters;
// - objects and arrays: `def`.
int json_get_int(const Json::Value& value, const char* key, int def);
int64_t json_get_int64(const Json::Value& value, const char* key, int64_t def);
uint64_t json_get_uint64(const Json::Value& value, const char* key, uint64_t def);

// Any number as a double; a non-empty string read as a number; else `def`.
double json_get_double(const Json::Value& value, const char* key, double def);

// Strings as they are; integers in decimal; reals as a standard stream writes
// them (6 significant digits); objects as compact JSON (precision 6);
// booleans and arrays give `def` (null means the empty text).
std::string json_get_string(const Json::Value& value, const char* key, const char* def);

// Value-level forms, for values that stand alone (array elements). Neither
// throws, whatever the value's kind.
// The text of `value`: strings as they are, integers in decimal, reals with
// 6 significant digits, booleans "true" or "false", null the empty text.
// Objects and arrays have no text: false, with `out` emptied.
bool json_value_text(const Json::Value& value, std::string* out);
// Whether `value` holds an integer (a real without a fraction counts); the
// number goes to `out`, clamped to the 64-bit range.
bool json_value_int64(const Json::Value& value, int64_t* out);

// Booleans as they are; integers true when non-zero; a string is true exactly
// when it equals "true" ignoring case (the empty string gives false); reals,
// objects and arrays give `def`.
bool json_get_bool(const Json::Value& value, const char* key, bool def);

// Writes `value` as JSON text with members in key order: styled puts one
// member per line indented by four spaces, compact is one line without
// spaces. `precision` below 0 keeps jsoncpp's default of 17 significant
// digits. Non-ASCII text is written as UTF-8, not as \u escapes.
std::string json_to_string(const Json::Value& value, bool styled, int precision);

// Text to number: an absent or empty text gives `def`; any other text is read
// by a string stream (leading white space skipped, reading stops at the first
// character that cannot continue the number), so text that does not start
// with a number gives 0. Out-of-range text gives the type's limit.
int text_to_int(const char* text, int def);
int64_t text_to_int64(const char* text, int64_t def);
uint64_t text_to_uint64(const char* text, uint64_t def);
double text_to_double(const char* text, double def);

std::string uint64_to_text(uint64_t value);
std::string int_to_text(int value);
// Standard stream output: 6 significant digits (2.5, 1e+20).
std::string double_to_text(double value);
