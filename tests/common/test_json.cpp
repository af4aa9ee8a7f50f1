// Lenient JSON getters and text-number conversions: whatever the server sends
// (wrong kinds, out-of-range numbers, broken text), the helpers answer with a
// value or the default and never throw.
#include "common/json/json_helpers.h"
#include "common/json/json_settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

// Uses EXPECT because gtest's ASSERT macros return void and cannot be used in a function that
// returns a value. When the text is not an object, the test is marked as failed with the text in
// the message, and the caller still gets the parsed value and runs on.
Json::Value doc(const char* text) {
    Json::Value v = json_parse(text);
    EXPECT_TRUE(v.isObject()) << text;
    return v;
}

TEST(JsonParse, InvalidOrTruncatedTextGivesNull) {
    // Covers no text at all, text cut off at different points, a missing colon, a cut word, single
    // quotes, NaN and bytes that are not JSON. All of them must end in the same null value, so
    // callers need only one check.
    const char* bad[] = {
        nullptr, "",          "{",   "{\"a\":", "{\"a\":1,",   "[1,2",
        "\"abc", "{\"a\" 1}", "nul", "{'a':1}", "{\"a\":NaN}", "\xff\xfe{",
    };
    for (const char* text : bad) {
        Json::Value v;
        // v is null before the call, so isNull alone could not tell a throw from a null result.
        // EXPECT_NO_THROW records the throw and lets the loop go on to the remaining texts.
        EXPECT_NO_THROW(v = json_parse(text)) << (text ? text : "(null)");
        EXPECT_TRUE(v.isNull()) << (text ? text : "(null)");
    }
}

TEST(JsonParse, DeepNestingGivesNullWithoutCrashing) {
    // The brackets balance, so the text is well formed and its depth is the only reason to refuse
    // it.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_TRUE(json_parse(deep.c_str()).isNull());
    // The same depth built from objects that are never closed, so the parser meets the limit
    // through members instead of array elements.
    const std::string open_objects = [] {
        std::string s;
        for (int i = 0; i < 100000; ++i) s += "{\"a\":";
        return s;
    }();
    EXPECT_TRUE(json_parse(open_objects.c_str()).isNull());
    // Up to the limit the text is a document like any other.
    auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
    // nested(n) opens and closes n arrays. One level below the limit must parse and one level
    // above it must give null; the limit itself is not pinned down here.
    EXPECT_TRUE(json_parse(nested(kJsonStackLimit - 1).c_str()).isArray());
    EXPECT_TRUE(json_parse(nested(kJsonStackLimit + 1).c_str()).isNull());
}

// Two leniencies that callers may rely on: comments are skipped before and inside the document,
// and the root may be a bare number or an array. Code that needs an object therefore has to check
// the kind itself.
TEST(JsonParse, CommentsAndAnyRoot) {
    Json::Value v = json_parse("// leading comment\n{\"a\": 1 /* inline */}");
    ASSERT_TRUE(v.isObject());
    EXPECT_EQ(1, v["a"].asInt());
    EXPECT_EQ(5, json_parse("5").asInt());
    EXPECT_TRUE(json_parse("[1,2]").isArray());
}

// The helper returns a value of its own, never a reference into the document, and gives null for a
// missing key, a null key or a parent that is not an object.
TEST(JsonGetMember, CopiesOrNull) {
    Json::Value v = doc(R"({"o":{"x":1},"n":null})");
    Json::Value m = json_get_member(v, "o");
    m["x"] = 2;  // a copy: the document stays as it was
    EXPECT_EQ(1, v["o"]["x"].asInt());
    EXPECT_TRUE(json_get_member(v, "missing").isNull());
    EXPECT_TRUE(json_get_member(v, nullptr).isNull());
    // jsoncpp's own operator[] with a string key throws on a value that is neither an object nor
    // null, so the helper has to look at the kind before it looks up the member.
    EXPECT_TRUE(json_get_member(Json::Value(Json::arrayValue), "o").isNull());
    EXPECT_TRUE(json_get_member(Json::Value(7), "o").isNull());
    EXPECT_TRUE(json_get_member(Json::Value("text"), "o").isNull());
}

// One document holds a member of every kind the server may send.
const char* kMembers = R"({
  "int": 12, "neg": -3, "zero": 0, "real": 2.9, "nreal": -2.9, "half": 0.5,
  "integral_real": 7.0, "big_real": 1e300, "nbig_real": -1e300, "e20": 1e20,
  "int_over": 3000000000, "int_under": -3000000000,
  "u64_max": 18446744073709551615, "i64_min": -9223372036854775808,
  "t": true, "f": false,
  "s12": "12", "sx": "x", "sempty": "", "sneg": "-7", "slead": " 42abc",
  "sTrue": "True", "s1": "1", "sreal": "2.5", "shuge": "99999999999999999999",
  "obj": {"x": 1.5}, "arr": [1], "null": null
})";

// Real numbers are cut toward zero (2.9 gives 2, -2.9 gives -2) and numbers outside the type are
// clamped to its nearest end, so -3 read as unsigned gives 0. Text goes by its leading number: "x"
// gives 0, but the empty text gives the default. The text "-7" read as unsigned wraps around
// instead of clamping. Only the int getter accepts true and false, as 1 and 0.
TEST(JsonGetters, IntegralKindsAndOutOfRangeClamp) {
    const Json::Value v = doc(kMembers);
    const int64_t i64max = std::numeric_limits<int64_t>::max();
    const int64_t i64min = std::numeric_limits<int64_t>::min();
    const uint64_t u64max = std::numeric_limits<uint64_t>::max();
    const int imax = std::numeric_limits<int>::max();
    const int imin = std::numeric_limits<int>::min();
    // One row gives the expected result of all three integer getters for the same member, which
    // makes the places where they differ visible side by side.
    struct Row {
        const char* key;
        int i;
        int64_t i64;
        uint64_t u64;
    };
    // Defaults: -100 / -200 / 300.
    const std::vector<Row> rows = {
        {"int", 12, 12, 12},
        {"neg", -3, -3, 0},
        {"real", 2, 2, 2},
        {"nreal", -2, -2, 0},
        {"integral_real", 7, 7, 7},
        {"big_real", imax, i64max, u64max},
        {"nbig_real", imin, i64min, 0},
        {"e20", imax, i64max, u64max},
        {"int_over", imax, 3000000000LL, 3000000000ULL},
        {"int_under", imin, -3000000000LL, 0},
        {"u64_max", imax, i64max, u64max},
        {"i64_min", imin, i64min, 0},
        {"t", 1, -200, 300},
        {"f", 0, -200, 300},
        {"s12", 12, 12, 12},
        {"sx", 0, 0, 0},
        {"sempty", -100, -200, 300},
        {"sneg", -7, -7, static_cast<uint64_t>(-7)},
        {"slead", 42, 42, 42},
        {"sreal", 2, 2, 2},
        {"shuge", imax, i64max, u64max},
        {"obj", -100, -200, 300},
        {"arr", -100, -200, 300},
        {"null", -100, -200, 300},
        {"missing", -100, -200, 300},
    };
    // The three defaults differ from each other and from every converted value in the table, so a
    // default cannot pass for a clamped or parsed result.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        EXPECT_EQ(r.i, json_get_int(v, r.key, -100));
        EXPECT_EQ(r.i64, json_get_int64(v, r.key, -200));
        EXPECT_EQ(r.u64, json_get_uint64(v, r.key, 300));
    }
}

// The string getter turns numbers into text and an object into compact JSON, but gives the default
// for arrays and booleans. The bool getter takes integral numbers, 7.0 included, as nonzero or
// zero; 2.9, 0.5 and 1e20 give the default.
TEST(JsonGetters, DoubleStringAndBoolByKind) {
    const Json::Value v = doc(kMembers);
    struct Row {
        const char* key;
        double d;
        const char* s;
        int b;  // -1: the default (true) comes back
    };
    const std::vector<Row> rows = {
        {"int", 12, "12", 1},
        {"neg", -3, "-3", 1},
        {"zero", 0, "0", 0},
        {"real", 2.9, "2.9", -1},
        {"half", 0.5, "0.5", -1},
        {"integral_real", 7, "7", 1},
        {"e20", 1e20, "1e+20", -1},
        {"big_real", 1e300, "1e+300", -1},
        {"u64_max", 18446744073709551615.0, "18446744073709551615", 1},
        {"i64_min", -9223372036854775808.0, "-9223372036854775808", 1},
        {"t", 99, "dflt", 1},
        {"f", 99, "dflt", 0},
        {"s12", 12, "12", 0},
        {"sx", 0, "x", 0},
        {"sempty", 99, "", 0},
        {"sTrue", 0, "True", 1},
        {"s1", 1, "1", 0},
        {"sreal", 2.5, "2.5", 0},
        {"obj", 99, "{\"x\":1.5}", -1},
        {"arr", 99, "dflt", -1},
        {"null", 99, "dflt", -1},
        {"missing", 99, "dflt", -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        EXPECT_DOUBLE_EQ(r.d, json_get_double(v, r.key, 99));
        EXPECT_EQ(r.s, json_get_string(v, r.key, "dflt"));
        // Turns the table's code into the expected bool: -1 stands for the default passed below,
        // which is true, and otherwise 1 is true and 0 is false.
        const bool want = r.b == -1 ? true : r.b == 1;
        EXPECT_EQ(want, json_get_bool(v, r.key, true));
        // Reading again with the opposite default proves that the result follows the default. A
        // getter that simply answered true for these members would pass the check above and fail
        // here.
        if (r.b == -1) {
            EXPECT_FALSE(json_get_bool(v, r.key, false));
        }
    }
    // A null default comes back as an empty string; building a std::string from a null pointer
    // would be undefined behaviour.
    EXPECT_EQ("", json_get_string(v, "missing", nullptr));
    // The word true is matched whatever its letter case. Other text counts as an answer too: "yes"
    // gives false even though the default is true.
    EXPECT_TRUE(json_get_bool(json_parse(R"({"b":"TRUE"})"), "b", false));
    EXPECT_FALSE(json_get_bool(json_parse(R"({"b":"yes"})"), "b", true));
}

TEST(JsonGetters, UnusableContainersGiveDefaults) {
    // An empty object, an array, a string, a number, a boolean and null: either the member is
    // missing or the value cannot have members at all. Both cases must look the same to the
    // caller.
    const std::vector<Json::Value> containers = {
        json_parse("{}"), json_parse("[1,2]"), json_parse("\"s\""), json_parse("3"), json_parse("true"), Json::Value(),
    };
    for (const Json::Value& c : containers) {
        SCOPED_TRACE(json_to_string(c, false, -1));
        EXPECT_EQ(5, json_get_int(c, "a", 5));
        EXPECT_EQ(6, json_get_int64(c, "a", 6));
        EXPECT_EQ(7u, json_get_uint64(c, "a", 7));
        EXPECT_DOUBLE_EQ(8.5, json_get_double(c, "a", 8.5));
        EXPECT_EQ("d", json_get_string(c, "a", "d"));
        EXPECT_TRUE(json_get_bool(c, "a", true));
    }
    const Json::Value v = doc(R"({"a":1})");
    // A null key is treated like a missing member, even on an object that has members.
    EXPECT_EQ(5, json_get_int(v, nullptr, 5));
    EXPECT_EQ("d", json_get_string(v, nullptr, "d"));
}

// Array elements of every kind: none throws, containers have no text and no
// integer (jsoncpp's asString and asInt64 throw on them, and asInt64 on an
// unsigned number above the 64-bit signed range).
// Settings files: the same document through the settings reader. A usable
// value is read as the getters read it; a member of the wrong kind or out of
// the type's range gives the default and counts as one problem; a missing,
// null or empty member gives the default quietly.
TEST(JsonSettingsReader, UsableValuesOrTheDefaultWithOneProblemEach) {
    const Json::Value v = doc(kMembers);
    // Each cell: the value read, or "def" for the default with a problem,
    // or "quiet" for the default without one.
    struct Row {
        // Results are kept as text so that one table can hold numbers, booleans and the two marker
        // words for all four getters.
        const char* key;
        const char* i;
        const char* i64;
        const char* b;
        const char* s;
    };
    // The main difference from the plain getters is that nothing is clamped or guessed: 3000000000
    // read as int gives the default and a problem instead of the largest int, and the text "x"
    // does the same instead of giving 0. An empty text is quiet for the numbers, while the bool
    // getter reads it as false and the string getter returns it as it is.
    const std::vector<Row> rows = {
        {"int", "12", "12", "true", "12"},
        {"neg", "-3", "-3", "true", "-3"},
        {"zero", "0", "0", "false", "0"},
        {"real", "2", "2", "def", "2.9"},
        {"nreal", "-2", "-2", "def", "-2.9"},
        {"integral_real", "7", "7", "true", "7"},
        {"big_real", "def", "def", "true", "1e+300"},
        {"e20", "def", "def", "true", "1e+20"},
        {"int_over", "def", "3000000000", "true", "3000000000"},
        {"int_under", "def", "-3000000000", "true", "-3000000000"},
        {"u64_max", "def", "def", "true", "18446744073709551615"},
        {"i64_min", "def", "-9223372036854775808", "true", "-9223372036854775808"},
        {"t", "1", "def", "true", "def"},
        {"f", "0", "def", "false", "def"},
        {"s12", "12", "12", "false", "12"},
        {"sx", "def", "def", "false", "x"},
        {"sempty", "quiet", "quiet", "false", ""},
        {"sneg", "-7", "-7", "false", "-7"},
        {"slead", "42", "42", "false", " 42abc"},
        {"sTrue", "def", "def", "true", "True"},
        {"shuge", "def", "def", "false", "99999999999999999999"},
        {"obj", "def", "def", "def", "def"},
        {"arr", "def", "def", "def", "def"},
        {"null", "quiet", "quiet", "quiet", "quiet"},
        {"missing", "quiet", "quiet", "quiet", "quiet"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        // Both marker words expect the default value; only "def" also expects a problem. The count
        // must be exactly 1, so a getter that reported the same member twice would fail.
        auto check = [&](const char* want, const std::string& got, const std::string& def, int problems) {
            // Copied into a std::string so that the comparisons below look at the characters and
            // not at the pointers.
            const std::string w = want;
            EXPECT_EQ(w == "def" || w == "quiet" ? def : w, got);
            EXPECT_EQ(w == "def" ? 1 : 0, problems);
        };
        {
            // Problems add up in a reader, so each read gets a new one; otherwise the count would
            // include the reads before it.
            json_settings_reader reader("test.json");
            const std::string got = std::to_string(reader.get_int(v, nullptr, r.key, -100));
            check(r.i, got, "-100", reader.problems());
        }
        {
            json_settings_reader reader("test.json");
            const std::string got = std::to_string(reader.get_int64(v, nullptr, r.key, -200));
            check(r.i64, got, "-200", reader.problems());
        }
        {
            json_settings_reader reader("test.json");
            // The default is true as well, so in this column the problem count is what separates
            // "def" from "true".
            const bool got = reader.get_bool(v, nullptr, r.key, true);
            check(r.b, got ? "true" : "false", "true", reader.problems());
        }
        {
            json_settings_reader reader("test.json");
            const std::string got = reader.get_string(v, nullptr, r.key, "dflt");
            check(r.s, got, "dflt", reader.problems());
        }
    }
}

TEST(JsonSettingsReader, FilesSectionsAndElements) {
    // A null pointer is no problem, but an empty text is one. "[1]" is valid JSON and still
    // counts, because a settings file must have an object at its root.
    struct {
        const char* text;
        bool object;
        int problems;
    } files[] = {
        {nullptr, false, 0},  // missing file: the caller knows
        {"", false, 1},      {"not json", false, 1}, {"[1]", false, 1}, {"{\"a\":", false, 1}, {"{}", true, 0},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.text ? f.text : "(null)");
        json_settings_reader reader("test.json");
        // parse has to come before the count is read, since it is the call that records the
        // problem.
        EXPECT_EQ(f.object, reader.parse(f.text).isObject());
        EXPECT_EQ(f.problems, reader.problems());
    }
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    json_settings_reader reader("test.json");
    // The reader must refuse extreme depth the same way json_parse does, with null and without
    // crashing.
    EXPECT_TRUE(reader.parse(deep.c_str()).isNull());

    const Json::Value v = doc(R"({"o": {"x": 1}, "a": [1], "n": null, "s": "t"})");
    // One reader serves all the lookups below, so its count runs on: 0 after the object, the null
    // and the missing section, then 2 after the array and the string.
    json_settings_reader sections("test.json");
    EXPECT_TRUE(sections.section(v, "o", "o").isObject());
    EXPECT_TRUE(sections.section(v, "n", "n").isNull());
    EXPECT_TRUE(sections.section(v, "missing", "missing").isNull());
    EXPECT_EQ(0, sections.problems());
    EXPECT_TRUE(sections.section(v, "a", "a").isNull());
    EXPECT_TRUE(sections.section(v, "s", "s").isNull());
    EXPECT_EQ(2, sections.problems());

    // Elements are taken more strictly than members. 7.0 is accepted as 7, while 2.5, numbers
    // beyond the signed 64-bit range, the text "4", booleans, null and containers are refused.
    // 9223372036854775807 is the last value that fits and the next one up is dropped, not clamped.
    const Json::Value e = json_parse(
        "[5, -5, 7.0, 2.5, 9223372036854775807, 9223372036854775808, 18446744073709551615, 1e19, -1e19, \"4\", "
        "true, null, [], {}]");
    std::vector<int64_t> ids;
    for (const Json::Value& x : e) {
        int64_t id = 0;
        // The return value alone decides whether the element is kept, so refused elements leave no
        // placeholder zeros in the list.
        if (json_settings_reader::element_int64(x, &id)) ids.push_back(id);
    }
    EXPECT_EQ(std::vector<int64_t>({5, -5, 7, 9223372036854775807LL}), ids);
}

TEST(JsonValueForms, ElementsOfEveryKind) {
    // -9007199254740993 is one step beyond 2^53 in size, where a double can no longer hold every
    // integer. It comes out exact only if it never passes through a double.
    const Json::Value list =
        json_parse(R"(["q1", 12, -9007199254740993, 18446744073709551615, 2.5, 7.0, true, false, null, [1], {"a":1}])");
    // Must stop the test on a mismatch: the loop uses the list's index to read rows, and a longer
    // list would run past the end of that array.
    ASSERT_EQ(11u, list.size());
    struct Row {
        bool has_text;
        const char* text;
        bool has_int;
        int64_t number;
    };
    // Text and integer are judged separately: 2.5 and the booleans have a text but no integer, and
    // null has an empty text. 18446744073709551615 keeps its exact text but is clamped as an
    // integer, unlike in json_settings_reader::element_int64, which refuses it.
    const Row rows[] = {
        {true, "q1", false, 0},
        {true, "12", true, 12},
        {true, "-9007199254740993", true, -9007199254740993LL},
        {true, "18446744073709551615", true, std::numeric_limits<int64_t>::max()},
        {true, "2.5", false, 0},
        {true, "7", true, 7},
        {true, "true", false, 0},
        {true, "false", false, 0},
        {true, "", false, 0},
        {false, "", false, 0},
        {false, "", false, 0},
    };
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(i);
        // The old content shows that the output is always overwritten: for the two containers the
        // call returns false and the text must still end up empty.
        std::string text = "stale";
        EXPECT_EQ(rows[i].has_text, json_value_text(list[i], &text));
        EXPECT_EQ(rows[i].text, text);
        int64_t number = -1;
        EXPECT_EQ(rows[i].has_int, json_value_int64(list[i], &number));
        // The number is compared only after success, so what the output holds after a refusal is
        // not fixed by this test.
        if (rows[i].has_int) {
            EXPECT_EQ(rows[i].number, number);
        }
    }
    // Both elements would convert, the first to text and the second to an integer, so the null
    // output pointer is the only reason for false.
    EXPECT_FALSE(json_value_text(list[0], nullptr));
    EXPECT_FALSE(json_value_int64(list[1], nullptr));
}

TEST(JsonToString, CompactStyledPrecisionAndUtf8) {
    Json::Value v(Json::objectValue);
    // "b" is added before "a", yet "a" is written first: jsoncpp keeps object members sorted by
    // key, so the output does not depend on the order of insertion.
    v["b"] = 1;
    v["a"] = Json::Value(Json::arrayValue);
    v["a"].append(true);
    v["a"].append(Json::Value());
    EXPECT_EQ("{\"a\":[true,null],\"b\":1}", json_to_string(v, false, -1));
    EXPECT_EQ("{\n    \"a\" : \n    [\n        true,\n        null\n    ],\n    \"b\" : 1\n}",
              json_to_string(v, true, -1));

    Json::Value r(Json::objectValue);
    r["x"] = 1.0 / 3.0;
    // The last argument is the number of significant digits for reals. With -1 the value is
    // written with 17 digits, enough to read back the same double.
    EXPECT_EQ("{\"x\":0.333333}", json_to_string(r, false, 6));
    EXPECT_EQ("{\"x\":0.33333333333333331}", json_to_string(r, false, -1));

    // Non-ASCII text is written as UTF-8 and survives a round trip.
    const std::string name = "\xE6\x91\x84\xE5\x83\x8F\xE5\xA4\xB4 caf\xC3\xA9 \xF0\x9F\x93\xB7";
    // The name mixes ASCII with UTF-8 sequences of two, three and four bytes, so every multi-byte
    // length goes through both the writer and the parser.
    Json::Value u(Json::objectValue);
    u["name"] = name;
    const std::string text = json_to_string(u, false, -1);
    EXPECT_EQ("{\"name\":\"" + name + "\"}", text);
    EXPECT_EQ(name, json_get_string(json_parse(text.c_str()), "name", nullptr));
    // \u escapes from a server are decoded to UTF-8.
    EXPECT_EQ("\xE6\x91\x84", json_get_string(json_parse(R"({"n":"\u6444"})"), "n", nullptr));
}

// These follow the C library's habits: leading spaces are skipped, reading stops at the first
// character that does not fit, and text without a number gives 0. The default 9 comes back only
// for a null or empty text, which is why "abc" gives 0.
TEST(TextNumbers, ReadAndWrite) {
    EXPECT_EQ(9, text_to_int(nullptr, 9));
    EXPECT_EQ(9, text_to_int("", 9));
    EXPECT_EQ(0, text_to_int("0", 9));
    EXPECT_EQ(0, text_to_int("abc", 9));
    EXPECT_EQ(42, text_to_int(" 42abc", 9));
    EXPECT_EQ(-7, text_to_int("-7", 9));
    // Too large for an int, so the result is the largest int and not the low bits of the number.
    EXPECT_EQ(std::numeric_limits<int>::max(), text_to_int("99999999999", 9));
    EXPECT_EQ(-9000000000LL, text_to_int64("-9000000000", 9));
    EXPECT_EQ(9, text_to_int64(nullptr, 9));
    EXPECT_EQ(18446744073709551615ULL, text_to_uint64("18446744073709551615", 9));
    EXPECT_EQ(9u, text_to_uint64("", 9));
    EXPECT_DOUBLE_EQ(2.5, text_to_double("2.5x", 9));
    EXPECT_DOUBLE_EQ(9, text_to_double(nullptr, 9));
    EXPECT_DOUBLE_EQ(0, text_to_double("x", 9));

    EXPECT_EQ("18446744073709551615", uint64_to_text(18446744073709551615ULL));
    EXPECT_EQ("-2147483648", int_to_text(std::numeric_limits<int>::min()));
    // Reals are written with six significant digits, as %g does, so 1/3 is shortened and does not
    // read back as the same value.
    EXPECT_EQ("2.5", double_to_text(2.5));
    EXPECT_EQ("1e+20", double_to_text(1e20));
    EXPECT_EQ("0.333333", double_to_text(1.0 / 3.0));
}

}  // namespace
