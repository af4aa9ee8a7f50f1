// Text helpers; encodings and digests checked against Python's standard library.
#include <cctype>
#include <clocale>
#include <cstring>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/utils/text_utils.h"
#include "utils_test_util.h"

using utils_test::shell;
using utils_test::temp_dir;
using utils_test::trim_newline;

namespace {

// Evaluates a Python expression for each input (bound to b as bytes) in one
// interpreter run; returns one printed line per input.
std::vector<std::string> py_each(const std::string& expr, const std::vector<std::string>& inputs) {
    // The script sits inside single quotes for the shell, so expr must use double quotes and must
    // not contain a single quote.
    std::string cmd =
        "python3 -c 'import sys,hashlib,urllib.parse,uuid,base64\n"
        "for h in sys.argv[1:]:\n b=bytes.fromhex(h); print(" +
        expr + ")'";
    // Inputs travel as hex so that zero bytes, quotes and invalid UTF-8 survive the command line.
    // An empty input becomes '' and still yields its own line.
    for (const std::string& in : inputs) cmd += " '" + hex_encode(in.data(), int(in.size())) + "'";
    if (inputs.empty()) return {};
    std::vector<std::string> lines;
    std::string out = shell(cmd);
    size_t start = 0;
    // Only text ended by a newline counts as a line, so expr must not print newlines of its own or
    // the results shift against the inputs.
    for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(out.substr(start, nl - start));
    // Pads with empty strings when Python printed too little, so callers can index by input and
    // get a failed comparison rather than a read past the end.
    lines.resize(inputs.size());
    return lines;
}

// Index 0 exists even if Python fails, because py_each returns as many lines as inputs.
std::string py(const std::string& expr, const std::string& data) { return py_each(expr, {data})[0]; }

}  // namespace

TEST(TextEdit, ReplaceAll) {
    // The count is the number of replacements. An empty search text matches nothing, so "abc"
    // stays as it is and the count is 0.
    struct {
        const char *text, *from, *to, *want;
        int count;
    } cases[] = {
        {"aaa", "a", "aa", "aaaaaa", 3},  // inserted text is not scanned again
        {"abcabc", "bc", "", "aa", 2},   {"abc", "", "x", "abc", 0},
        {"abc", "zz", "x", "abc", 0},    {"a.b.c", ".", "/", "a/b/c", 2},
    };
    for (const auto& c : cases) {
        std::string s = c.text;
        EXPECT_EQ(replace_all(s, c.from, c.to), c.count) << c.text;
        EXPECT_EQ(s, c.want);
    }
}

TEST(TextEdit, SplitTrimLower) {
    // The old entry shows that split replaces the contents of out instead of appending to them.
    std::vector<std::string> out = {"stale"};
    // Empty pieces are dropped, here the one between the two line ends, while blanks inside a
    // piece are kept.
    EXPECT_EQ(split("\r\nUUID  \r\n\r\nABC-1 \r\n", "\r\n", out), 2);
    EXPECT_EQ(out, (std::vector<std::string>{"UUID  ", "ABC-1 "}));
    EXPECT_EQ(split(",,a,,b,", ",", out), 2);
    // The delimiters are a set of single characters, not one string: both the space and the
    // semicolon cut, which gives 3 pieces.
    EXPECT_EQ(split("a b;c", " ;", out), 3);
    EXPECT_EQ(split(nullptr, ",", out), 0);
    EXPECT_TRUE(out.empty());
    // Without delimiters the result is no pieces at all, not the whole text as one piece.
    EXPECT_EQ(split("abc", "", out), 0);

    EXPECT_EQ(trim("  a b  ", " "), "a b");
    // A null set of characters trims nothing, while a null text gives an empty string.
    EXPECT_EQ(trim("  a b  ", nullptr), "  a b  ");
    EXPECT_EQ(trim("    ", " "), "");
    EXPECT_EQ(trim(nullptr, " "), "");
    EXPECT_EQ(trim("\t x\n", " \t\n"), "x");

    char dst[8] = {0};
    EXPECT_EQ(to_lower("AbC-\xC3\x89", 6, dst), 6);
    // The length is passed explicitly, so the check does not depend on a terminator after the 6
    // bytes.
    EXPECT_EQ(std::string(dst, 6), "abc-\xC3\x89");  // classic locale: only A-Z change
    EXPECT_EQ(to_lower("A", 0, dst), 0);
    EXPECT_EQ(to_lower(nullptr, 1, dst), 0);
}

TEST(Hex, EncodeDecode) {
    const unsigned char two[] = {0x00, 0xAB};
    EXPECT_EQ(hex_encode(two, 2), "00ab");
    EXPECT_EQ(hex_encode(two, 0), "");
    EXPECT_EQ(hex_encode(nullptr, 2), "");

    unsigned char buf[6];
    // The 0xEE fill makes untouched bytes visible. Decoding "00AbF" writes 00 and ab, and the
    // other four bytes must come back as zero.
    std::memset(buf, 0xEE, sizeof(buf));
    ASSERT_TRUE(hex_decode("00AbF", buf, 6));  // odd length: last digit ignored
    EXPECT_EQ(hex_encode(buf, 6), "00ab00000000");
    ASSERT_TRUE(hex_decode("a?", buf, 6));  // second not a digit: first alone
    EXPECT_EQ(buf[0], 0x0a);
    // A sign is not accepted as part of a number either: "+f" gives 0, not 0x0f.
    ASSERT_TRUE(hex_decode("?a+f", buf, 6));  // first not a digit: 0
    EXPECT_EQ(hex_encode(buf, 2), "0000");
    // Only 11 and 22 fit. The third byte is still the zero left by the previous call, so these
    // steps depend on their order.
    ASSERT_TRUE(hex_decode("112233", buf, 2));  // capacity respected
    EXPECT_EQ(hex_encode(buf, 3), "112200");
    EXPECT_FALSE(hex_decode(nullptr, buf, 2));
    EXPECT_FALSE(hex_decode("11", buf, -1));
}

TEST(Url, EncodeMatchesPython) {
    const std::vector<std::string> texts = {"abcXYZ019-._", "a b", "~/*?&=%+", "名字 é",
                                            std::string("\x01\x7f\xff", 3)};
    // quote_plus keeps "~", which this encoder does not.
    const auto want = py_each("urllib.parse.quote_plus(b,safe=\"\").replace(\"~\",\"%7E\")", texts);
    // The encoder takes a C string, so the samples must not contain a zero byte. Bytes that are
    // not valid UTF-8, such as ff, are still escaped one by one.
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(url_encode(texts[i].c_str()), want[i]) << texts[i];
    EXPECT_EQ(url_encode("a b~"), "a+b%7E");
    EXPECT_EQ(url_encode(nullptr), "");
}

TEST(Url, DecodeMatchesPython) {
    // Malformed escapes stay as text: in "%%41" the first percent sign is kept and the rest
    // decodes, giving "%A".
    const std::vector<std::string> texts = {"a+b%20c", "%e5%90%8D%E5%AD%97", "100%", "%zz%4", "%%41", "x%2"};
    // unquote_to_bytes leaves a plus alone, so it is turned into a space before decoding. The hex
    // output keeps raw bytes from disturbing the line splitting.
    const auto want = py_each("urllib.parse.unquote_to_bytes(b.replace(b\"+\",b\" \")).hex()", texts);
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::string got = url_decode(texts[i].c_str());
        EXPECT_EQ(hex_encode(got.data(), int(got.size())), want[i]) << texts[i];
    }
    EXPECT_EQ(url_decode("ab%00cd"), "ab");  // a decoded zero ends the text
    EXPECT_EQ(url_decode(nullptr), "");

    char out[5];
    // The capacity of 5 includes the terminator, so 4 decoded characters fit and "cdef" is
    // dropped.
    EXPECT_EQ(url_decode_into("a%41+bcdef", 10, out, 5), 4);
    EXPECT_STREQ(out, "aA b");
    EXPECT_EQ(url_decode_into("%4142", 3, out, 5), 1);  // only in_len bytes are read
    EXPECT_STREQ(out, "A");
    EXPECT_EQ(url_decode_into("%41", 2, out, 5), 2);  // escape cut by the length stays as it is
    EXPECT_STREQ(out, "%4");
    EXPECT_EQ(url_decode_into("abc", 3, out, 0), 0);
}

TEST(Digest, Md5MatchesHashlib) {
    EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    // Null gives an empty string, which sets it apart from empty input with its real digest.
    EXPECT_EQ(md5_hex(nullptr), "");

    std::string big;
    // The step 31 is odd, so the bytes run through all 256 values, zero included. A digest that
    // stopped at a zero byte would not match.
    for (int i = 0; i < 5000; ++i) big.push_back(static_cast<char>(i * 31 + 3));
    const std::string want = py("hashlib.md5(b).hexdigest()", big);
    EXPECT_EQ(md5_hex_of_buffer(big.data(), int(big.size())), want);
    EXPECT_EQ(md5_hex_of_buffer(big.data(), 0), "d41d8cd98f00b204e9800998ecf8427e");
    // A negative size counts as zero and gives the digest of empty input, but a null buffer gives
    // an empty string.
    EXPECT_EQ(md5_hex_of_buffer(big.data(), -4), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5_hex_of_buffer(nullptr, 4), "");

    temp_dir dir;
    utils_test::put_file(dir / "f.bin", big);
    EXPECT_EQ(md5_hex_of_file((dir / "f.bin").c_str()), want);
    EXPECT_EQ(md5_hex_of_file((dir / "missing").c_str()), "");
    EXPECT_EQ(md5_hex_of_file(dir.path().c_str()), "");  // a folder cannot be read
}

TEST(Base64Text, RoundTripAndStops) {
    EXPECT_EQ(base64_encode_text("hello, world"), "aGVsbG8sIHdvcmxk");
    EXPECT_EQ(base64_encode_text(""), "");
    EXPECT_EQ(base64_decode_text("aGVsbG8="), "hello");
    EXPECT_EQ(base64_decode_text("YQBi"), "a");  // decoded bytes end at a zero byte
    // Decoding stops at the first character outside the alphabet and keeps what came before, so
    // the second group is lost.
    EXPECT_EQ(base64_decode_text("YWJj!YWJj"), "abc");
    EXPECT_EQ(base64_decode_text(nullptr), "");
}

TEST(Uuid, TextFormsAndParsing) {
    const uuid zero;
    EXPECT_FALSE(zero.is_valid());
    EXPECT_EQ(zero.to_string(), "00000000-0000-0000-0000-000000000000");

    const uuid id = uuid::generate();
    ASSERT_TRUE(id.is_valid());
    const std::string text = id.to_string();
    ASSERT_EQ(text.size(), 36u);
    // Groups of 8 and 4 digits with their hyphens put the version digit at index 14 and the
    // variant digit at 19.
    EXPECT_EQ(text[14], '4');                                          // version 4
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos);  // RFC 4122 variant
    // Python agrees it is a well-formed version 4 UUID with the same text.
    EXPECT_EQ(py("str(uuid.UUID(b.decode()))+\" \"+str(uuid.UUID(b.decode()).version)", text), text + " 4");

    std::string upper = text;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string bare = text;
    replace_all(bare, "-", "");
    // Hyphens are ignored wherever they stand and case does not matter; what counts is exactly 32
    // hex digits.
    for (const std::string& same : {text, upper, bare, "-" + bare.substr(0, 5) + "--" + bare.substr(5) + "-"})
        EXPECT_EQ(uuid::parse(same), id) << same;
    // Braces, 33 or 31 digits, a non-hex letter, empty text and a trailing space each give an
    // invalid id instead of an exception.
    for (const std::string& bad : {"{" + text + "}", bare + "0", bare.substr(1), bare.substr(0, 31) + "g",
                                   std::string(), text.substr(0, 35) + " "})
        EXPECT_FALSE(uuid::parse(bad).is_valid()) << bad;

    std::ostringstream os;
    os << id;
    EXPECT_EQ(os.str(), text);
    EXPECT_EQ(id.text(), text);

    uuid a = id, b;
    a.swap(b);
    EXPECT_EQ(b, id);
    EXPECT_FALSE(a.is_valid());
    EXPECT_NE(a, b);
}

TEST(Uuid, GuidTextsAreUnique) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string g = new_guid_text();
        ASSERT_EQ(g.size(), 36u);
        ASSERT_TRUE(uuid::parse(g).is_valid());
        seen.insert(g);
    }
    // The set drops duplicates, so its size reaches 1000 only if no text came twice.
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(Utf, ConversionsAreLocaleIndependent) {
    std::setlocale(LC_ALL, "C");  // the file system boundary must not depend on it
    // The sample has characters of 1, 2, 3 and 4 UTF-8 bytes; the last one needs a surrogate pair
    // in UTF-16.
    const std::string text = "Ab é€ 😀";
    const std::u16string wide = utf8_to_utf16(text.c_str());
    EXPECT_EQ(wide, u"Ab é€ 😀");
    EXPECT_EQ(utf16_to_utf8(wide.c_str()), text);
    // The ansi side is UTF-8 here whatever the locale, so these conversions return the text
    // unchanged.
    EXPECT_EQ(utf8_to_ansi(text.c_str()), text);
    EXPECT_EQ(ansi_to_utf8(text.c_str()), text);
    EXPECT_EQ(utf16_to_ansi(wide), text);
    EXPECT_EQ(ansi_to_utf16("\xEF\xBB\xBFname"), u"name");  // byte order mark dropped
    EXPECT_EQ(ansi_to_utf16(std::string("ab\0cd", 5)), u"ab");
    EXPECT_EQ(utf8_to_utf16_checked(text), wide);
    EXPECT_EQ(utf8_to_utf16(nullptr), u"");
    EXPECT_EQ(utf16_to_utf8(nullptr), "");
    // A high surrogate without its low half becomes U+FFFD, and the "b" after it must not be
    // swallowed.
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    EXPECT_EQ(utf16_to_utf8(lone),
              "a\xEF\xBF\xBD"
              "b");
}

// Invalid input becomes U+FFFD the way Python's "replace" does it (one per
// maximal invalid subpart); the strict form throws.
TEST(Utf, InvalidUtf8) {
    const std::vector<std::string> bad = {
        "ab\xE2\x82",        // truncated sequence at the end
        "\xC0\xAF",          // overlong
        "\xED\xA0\x80",      // surrogate
        "\x80x\xBF",         // lone continuation bytes
        "\xF5\x80\x80\x80",  // beyond U+10FFFF
        "\xF0\x9F\x98x\xE2\x82\xACz",
    };
    const auto want = py_each("b.decode(\"utf-8\",\"replace\").encode(\"utf-16-le\").hex()", bad);
    for (size_t i = 0; i < bad.size(); ++i) {
        const std::string& b = bad[i];
        const std::u16string got = utf8_to_utf16(b.c_str());
        // The size is doubled because hex_encode takes bytes, and the match with utf-16-le needs a
        // little-endian machine. For "ab" plus the truncated sequence the result is 61006200fdff.
        EXPECT_EQ(hex_encode(got.data(), int(got.size() * 2)), want[i]) << hex_encode(b.data(), int(b.size()));
        try {
            utf8_to_utf16_checked(b);
            ADD_FAILURE() << "no exception for " << hex_encode(b.data(), int(b.size()));
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "Invalid UTF-8 sequence.");
        }
    }
}

// A platform text longer than a record's field is cut, and the field must
// still hold valid UTF-8: never the first bytes of a character.
TEST(CopyUtf8Text, CutsBeforeACharacterThatDoesNotFit) {
    struct Case {
        std::string text;
        // Counts the terminator too: size 3 leaves room for "pl" only.
        size_t size;
        std::string expected;
    };
    const std::string cjk = "\xE4\xB8\xAD\xE6\x96\x87";           // 2 characters of 3 bytes
    // The literal is split because a "b" directly after \x80 would be read as another hex digit.
    const std::string emoji = "a\xF0\x9F\x98\x80" "b";              // a, 4-byte emoji, b
    const std::vector<Case> cases = {
        {"plain", 16, "plain"},
        {"plain", 3, "pl"},
        {cjk, 7, cjk},
        {cjk, 6, "\xE4\xB8\xAD"},
        {cjk, 4, "\xE4\xB8\xAD"},
        {cjk, 3, ""},
        {emoji, 7, emoji},
        {emoji, 6, "a\xF0\x9F\x98\x80"},
        {emoji, 5, "a"},
        {emoji, 2, "a"},
        {"", 4, ""},
    };
    for (const Case& c : cases) {
        char field[16];
        // Without a terminator from copy_utf8_text the filler would show up in the comparison. The
        // array must be at least as large as the largest size in the table.
        std::memset(field, 'x', sizeof field);
        copy_utf8_text(field, c.size, c.text);
        EXPECT_EQ(c.expected, std::string(field)) << "size " << c.size;
        // A character cut in half would come back from the round trip as U+FFFD and differ from
        // the expected text.
        EXPECT_EQ(c.expected, std::string(utf16_to_utf8(utf8_to_utf16(field).c_str()))) << "valid UTF-8, size " << c.size;
    }
    copy_utf8_text(nullptr, 4, "x");  // nothing to write into
    char one = 'x';
    // Size 0 has no room even for a terminator, so the byte must stay untouched.
    copy_utf8_text(&one, 0, "x");
    EXPECT_EQ('x', one);
}
