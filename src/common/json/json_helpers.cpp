/*
 * Reads typed values out of jsoncpp trees and converts between numbers, text and JSON. The typed
 * getters start with usable_member, so a container that is not an object, an absent key and a null
 * member all give the default; after that the stored type picks the conversion. Integral getters
 * clamp numbers through clamp_number, strings are read by read_number, and scalar_text serves both
 * functions that turn a value into text. A nonempty string that holds no number gives 0, not the
 * default. Nothing is kept between calls.
 */
#include "common/json/json_helpers.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <locale>
#include <memory>
#include <sstream>
#include <strings.h>
#include <type_traits>

namespace {

// Number formatting must not depend on a locale that a host program installs.
struct classic_istream : std::istringstream {
    explicit classic_istream(const std::string& s) : std::istringstream(s) { imbue(std::locale::classic()); }
};

struct classic_ostream : std::ostringstream {
    classic_ostream() { imbue(std::locale::classic()); }
};

template <typename T>
T read_number(const std::string& text) {
    // On a text that does not start with a number the stream stores 0, and on
    // one out of range it stores the type's limit.
    T v = 0;
    // Reading stops at the first character that does not fit and the rest is ignored: as an int,
    // "12.7" and "12 kB" both give 12.
    classic_istream is(text);
    is >> v;
    return v;
}

// The member to convert, or null when the shared preconditions fail.
const Json::Value* usable_member(const Json::Value& value, const char* key) {
    // The type test comes first because find may only be called on an object or null. The pointer
    // returned leads into value, so it holds only as long as value lives unchanged.
    if (key == nullptr || !value.isObject() || value.empty()) return nullptr;
    const Json::Value* m = value.find(key, key + std::strlen(key));
    if (m == nullptr || m->isNull()) return nullptr;
    return m;
}

// jsoncpp's tests also accept a real without a fraction that lies in range, so 3.0 counts as an
// integer here and 3.5 does not.
bool is_integer_member(const Json::Value& m) { return m.isInt() || m.isUInt() || m.isInt64() || m.isUInt64(); }

// Converts a numeric value to T. Reals are truncated toward zero; anything
// out of T's range is clamped (one rule for every integral getter).
template <typename T>
T clamp_number(const Json::Value& m, T def) {
    constexpr T lo = std::numeric_limits<T>::min();
    constexpr T hi = std::numeric_limits<T>::max();
    switch (m.type()) {
        case Json::intValue: {
            const Json::LargestInt v = m.asLargestInt();
            // The sign is settled before any cast to unsigned, where -5 would turn into a huge
            // number. As uint64_t, -5 gives 0; as int, 3000000000 gives 2147483647.
            if (std::is_unsigned<T>::value && v < 0) return lo;
            if (!std::is_unsigned<T>::value && v < static_cast<Json::LargestInt>(lo)) return lo;
            if (v > 0 && static_cast<Json::LargestUInt>(v) > static_cast<Json::LargestUInt>(hi)) return hi;
            return static_cast<T>(v);
        }
        case Json::uintValue: {
            const Json::LargestUInt v = m.asLargestUInt();
            if (v > static_cast<Json::LargestUInt>(hi)) return hi;
            return static_cast<T>(v);
        }
        case Json::realValue: {
            const double d = std::trunc(m.asDouble());
            // NaN fails both range comparisons below and would reach the cast, which is undefined
            // for it.
            if (std::isnan(d)) return def;
            // (double)hi may round up to 2^63 or 2^64, which T cannot hold.
            if (d <= static_cast<double>(lo)) return lo;
            if (d >= static_cast<double>(hi)) return hi;
            return static_cast<T>(d);
        }
        default:
            return def;
    }
}

template <typename T>
T get_integral(const Json::Value& value, const char* key, T def, bool bool_as_number) {
    const Json::Value* m = usable_member(value, key);
    if (m == nullptr) return def;
    if (m->isNumeric()) return clamp_number<T>(*m, def);
    // json_get_int passes true here; the 64-bit getters pass false and answer a boolean with def.
    if (m->isBool()) return bool_as_number ? static_cast<T>(m->asBool() ? 1 : 0) : def;
    if (m->isString()) {
        const std::string s = m->asString();
        return s.empty() ? def : read_number<T>(s);
    }
    return def;
}

}  // namespace

// Text that cannot be parsed and the valid text "null" both come back as a null value, so the
// caller cannot tell them apart.
Json::Value json_parse(const char* text) {
    if (text == nullptr) return Json::Value();
    try {
        // The settings of jsoncpp's classic reader in its default mode.
        Json::CharReaderBuilder builder;
        builder["collectComments"] = true;
        builder["allowComments"] = true;
        builder["strictRoot"] = false;
        builder["allowDroppedNullPlaceholders"] = false;
        builder["allowNumericKeys"] = false;
        builder["allowSingleQuotes"] = false;
        // Text behind the first complete value is ignored: "{} x" gives an empty object.
        builder["failIfExtra"] = false;
        builder["rejectDupKeys"] = false;
        builder["allowSpecialFloats"] = false;
        // The reader recurses once per level: text nested deeper than this
        // (a page or a file holding 100000 '[') ends in an exception below
        // instead of overflowing the stack. Set here rather than left to the
        // library's default.
        builder["stackLimit"] = kJsonStackLimit;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value root;
        std::string errs;
        const char* end = text + std::strlen(text);
        if (!reader->parse(text, end, &root, &errs)) return Json::Value();
        return root;
    } catch (...) {
        // Nesting deeper than kJsonStackLimit ends here.
        return Json::Value();
    }
}

// Gives a deep copy, so changes to it do not reach value, and a large subtree costs its full size.
// An absent key and a null member look the same.
Json::Value json_get_member(const Json::Value& value, const char* key) {
    if (key == nullptr || !value.isObject() || value.empty()) return Json::Value();
    const Json::Value* m = value.find(key, key + std::strlen(key));
    return m != nullptr ? *m : Json::Value();
}

int json_get_int(const Json::Value& value, const char* key, int def) {
    return get_integral<int>(value, key, def, true);
}

int64_t json_get_int64(const Json::Value& value, const char* key, int64_t def) {
    return get_integral<int64_t>(value, key, def, false);
}

uint64_t json_get_uint64(const Json::Value& value, const char* key, uint64_t def) {
    return get_integral<uint64_t>(value, key, def, false);
}

// Numbers are passed on without clamping; a boolean gives def, unlike in json_get_int.
double json_get_double(const Json::Value& value, const char* key, double def) {
    const Json::Value* m = usable_member(value, key);
    if (m == nullptr) return def;
    if (m->isNumeric()) return m->asDouble();
    if (m->isString()) {
        const std::string s = m->asString();
        return s.empty() ? def : read_number<double>(s);
    }
    return def;
}

namespace {

// Strings as they are, integers in decimal, reals with 6 significant
// digits; false for every other kind.
bool scalar_text(const Json::Value& m, std::string* out) {
    // Goes before the switch so that whole reals print as integers: 1234567.0 becomes "1234567",
    // where the stream below would write "1.23457e+06".
    if (is_integer_member(m)) {
        // Among integers this test fails only above 2^63 - 1, and those values need the unsigned
        // form.
        if (m.isInt64())
            *out = std::to_string(static_cast<long long>(m.asInt64()));
        else
            *out = std::to_string(static_cast<unsigned long long>(m.asUInt64()));
        return true;
    }
    switch (m.type()) {
        case Json::stringValue:
            *out = m.asString();
            return true;
        case Json::realValue: {
            classic_ostream os;
            os << m.asDouble();
            *out = os.str();
            return true;
        }
        default:
            return false;
    }
}

}  // namespace

// An object comes back as one line of JSON with 6-digit reals, while arrays and booleans give the
// default. A null def counts as empty text, since a std::string cannot be built from null.
std::string json_get_string(const Json::Value& value, const char* key, const char* def) {
    const std::string fallback = def != nullptr ? def : "";
    const Json::Value* m = usable_member(value, key);
    if (m == nullptr) return fallback;
    std::string text;
    if (scalar_text(*m, &text)) return text;
    if (m->isObject()) return json_to_string(*m, false, 6);
    return fallback;
}

// Unlike json_get_string, this turns booleans into words and succeeds on null with an empty text.
// Arrays and objects return false, with out emptied.
bool json_value_text(const Json::Value& value, std::string* out) {
    if (out == nullptr) return false;
    out->clear();
    if (scalar_text(value, out)) return true;
    if (value.isBool()) {
        *out = value.asBool() ? "true" : "false";
        return true;
    }
    return value.isNull();
}

// A value above 2^63 - 1 is clamped to that limit and still returns true. The 0 passed as default
// is never used, because only integers and whole reals get past the check. On false, out keeps its
// content.
bool json_value_int64(const Json::Value& value, int64_t* out) {
    if (out == nullptr || !is_integer_member(value)) return false;
    *out = clamp_number<int64_t>(value, 0);
    return true;
}

bool json_get_bool(const Json::Value& value, const char* key, bool def) {
    const Json::Value* m = usable_member(value, key);
    if (m == nullptr) return def;
    // A real with a fraction, such as 0.5, is no integer and falls through to def.
    if (is_integer_member(*m)) return m->isInt64() ? m->asInt64() != 0 : m->asUInt64() != 0;
    if (m->isBool()) return m->asBool();
    if (m->isString()) {
        const std::string s = m->asString();
        // Any other string, "1" and the empty one included, is false and not def. The size test
        // keeps "trueish" from matching on its first four characters.
        return s.size() == 4 && strncasecmp(s.data(), "true", 4) == 0;
    }
    return def;
}

std::string json_to_string(const Json::Value& value, bool styled, int precision) {
    try {
        Json::StreamWriterBuilder builder;
        // An empty indentation makes the writer put everything on one line.
        builder["indentation"] = styled ? "    " : "";
        // A negative precision keeps the library's own default.
        if (precision >= 0) builder["precision"] = precision;
        builder["emitUTF8"] = true;
        std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
        classic_ostream os;
        writer->write(value, &os);
        return os.str();
    } catch (...) {
        return std::string();
    }
}

// Only null or empty text gives def: "abc" yields 0, and "99999999999" yields 2147483647.
int text_to_int(const char* text, int def) { return (text == nullptr || *text == '\0') ? def : read_number<int>(text); }

int64_t text_to_int64(const char* text, int64_t def) {
    return (text == nullptr || *text == '\0') ? def : read_number<int64_t>(text);
}

uint64_t text_to_uint64(const char* text, uint64_t def) {
    return (text == nullptr || *text == '\0') ? def : read_number<uint64_t>(text);
}

double text_to_double(const char* text, double def) {
    return (text == nullptr || *text == '\0') ? def : read_number<double>(text);
}

std::string uint64_to_text(uint64_t value) { return std::to_string(static_cast<unsigned long long>(value)); }

std::string int_to_text(int value) { return std::to_string(value); }

// The stream's default of 6 significant digits applies, so the text may not read back as the same
// number: 1234567.0 gives "1.23457e+06".
std::string double_to_text(double value) {
    classic_ostream os;
    os << value;
    return os.str();
}
