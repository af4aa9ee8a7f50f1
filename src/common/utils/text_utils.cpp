/*
 * Converts byte strings from one form to another: splitting and trimming, hex, URL and Base64
 * coding, MD5 digests, random identifiers and UTF-8/UTF-16. The hex digit helpers of uuid also
 * serve hex_decode and the URL decoder, while hex_encode prints both the digests and the uuid
 * text, so a change to either shows in all of these. The two URL decoders share one loop, and the
 * UTF conversions go through decode_utf8 and encode_utf8, where the rules for bad input are kept.
 * Apart from starting OpenSSL at load time, no function depends on an earlier call of another.
 */
#include "common/utils/text_utils.h"

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <iomanip>
#include <locale>
#include <memory>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/crypto/aes_helper.h"

namespace {

// OpenSSL frees what it keeps for each thread (error queue, random
// generators) when the thread ends, as long as its own clean-up at exit has
// not run yet. Started here, as the library loads, OpenSSL registers that
// clean-up before any object whose destruction ends threads (the worker
// pools, held by function-local statics), so it runs after them.
[[maybe_unused]] const bool openssl_started = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) == 1;

}  // namespace

int replace_all(std::string& text, const std::string& from, const std::string& to) {
    // An empty search text is found at every position, so with an empty `to` the loop below would
    // never advance.
    if (from.empty()) return 0;
    int count = 0;
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Resuming behind the inserted text is what ends the loop when `to` contains `from`.
        pos += to.size();
        ++count;
    }
    return count;
}

int split(const char* text, const char* delimiters, std::vector<std::string>& out) {
    out.clear();
    if (!text || !delimiters || !*text || !*delimiters) return 0;
    const char* p = text;
    while (*p) {
        // Length of the piece up to the next delimiter or the end. With "," the text "a,,b" gives
        // runs of 1, 0 and 1, and the run of 0 adds no piece.
        const size_t run = std::strcspn(p, delimiters);
        if (run > 0) out.emplace_back(p, run);
        p += run;
        // Steps over one delimiter, but stays on the terminating zero when the last piece reaches
        // the end; a step further would read past the text.
        if (*p) ++p;
    }
    return static_cast<int>(out.size());
}

std::string trim(const char* text, const char* chars) {
    if (!text || !*text) return std::string();
    std::string s(text);
    if (!chars) return s;
    const size_t first = s.find_first_not_of(chars);
    // The text consists of trimmed characters only; without this return, substr would throw for a
    // start of npos.
    if (first == std::string::npos) return std::string();
    const size_t last = s.find_last_not_of(chars);
    // Both positions are inclusive, hence the + 1: "  ab " has first 2 and last 3, which keeps 2
    // characters.
    return s.substr(first, last - first + 1);
}

int to_lower(const char* src, int count, char* dst) {
    if (!src || !dst || count <= 0) return 0;
    const std::locale loc;
    // Each byte is converted by itself and written to the same index, so src and dst may be the
    // same buffer. No terminating zero is added.
    for (int i = 0; i < count; ++i) dst[i] = std::tolower(src[i], loc);
    return count;
}

std::string hex_encode(const void* data, int count) {
    static const char digits[] = "0123456789abcdef";
    if (!data || count <= 0) return std::string();
    // Read as unsigned, so that a byte from 0x80 up cannot become a negative index into digits.
    const auto* p = static_cast<const unsigned char*>(data);
    std::string s;
    s.reserve(static_cast<size_t>(count) * 2);
    for (int i = 0; i < count; ++i) {
        s.push_back(digits[p[i] >> 4]);
        s.push_back(digits[p[i] & 15]);
    }
    return s;
}

// Each pair is read as a base-16 number that stops at the first non-digit:
// "a?" gives 0x0a, "?a" gives 0. A last unpaired character is ignored.
bool hex_decode(const char* text, void* out, int capacity) {
    if (!text || !out || capacity < 0) return false;
    auto* dst = static_cast<unsigned char*>(out);
    // The loop relies on this fill: a pair it skips and the bytes behind a short text stay 0. "4a"
    // with a capacity of 3 gives 4a 00 00.
    std::memset(dst, 0, static_cast<size_t>(capacity));
    const size_t pairs = std::strlen(text) / 2;
    // Pairs beyond the capacity are dropped, and the result is still true.
    for (size_t i = 0; i < pairs && i < static_cast<size_t>(capacity); ++i) {
        const char hi = text[2 * i];
        const char lo = text[2 * i + 1];
        if (!uuid::is_hex_char(hi)) continue;
        dst[i] = uuid::is_hex_char(lo) ? uuid::hex_pair_to_byte(hi, lo)
                                       : static_cast<unsigned char>(uuid::hex_char_value(hi));
    }
    return true;
}

std::string url_encode(const char* text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    if (!text) return s;
    // Unsigned bytes keep the shift below within 0..15. The two bytes of a UTF-8 "é" come out as
    // %C3%A9.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        const unsigned char c = *p;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_') {
            s.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            s.push_back('+');
        } else {
            s.push_back('%');
            s.push_back(digits[c >> 4]);
            s.push_back(digits[c & 15]);
        }
    }
    return s;
}

namespace {

// Feeds each decoded byte to `put` until it answers false or the decoding
// produces a zero byte.
template <typename Sink>
void url_decode_bytes(const char* in, size_t len, Sink&& put) {
    for (size_t i = 0; i < len;) {
        char c = in[i];
        // Both digits must lie inside len, which need not be followed by a zero. A "%4" at the
        // very end is therefore copied as it stands.
        if (c == '%' && i + 2 < len && uuid::is_hex_char(in[i + 1]) && uuid::is_hex_char(in[i + 2])) {
            c = static_cast<char>(uuid::hex_pair_to_byte(in[i + 1], in[i + 2]));
            i += 3;
        } else {
            // Only a plus sign in the input becomes a space; one decoded from %2B took the other
            // branch and stays a plus.
            if (c == '+') c = ' ';
            ++i;
        }
        if (c == '\0' || !put(c)) return;
    }
}

}  // namespace

std::string url_decode(const char* text) {
    std::string s;
    if (!text) return s;
    url_decode_bytes(text, std::strlen(text), [&s](char c) {
        s.push_back(c);
        return true;
    });
    return s;
}

int url_decode_into(const char* in, int in_len, char* out, int capacity) {
    if (!out || capacity <= 0) return 0;
    int n = 0;
    if (in && in_len > 0) {
        url_decode_bytes(in, static_cast<size_t>(in_len), [&](char c) {
            // The last byte is kept for the terminator: with a capacity of 4 the decoding stops
            // after 3 bytes, and out[n] below is still inside the buffer.
            if (n >= capacity - 1) return false;
            out[n++] = c;
            return true;
        });
    }
    out[n] = '\0';
    return n;
}

std::string base64_encode_text(const char* text) {
    if (!text) return std::string();
    const uint32_t n = static_cast<uint32_t>(std::strlen(text));
    std::string buf(base64_encoded_length(n), '\0');
    const uint32_t written = base64_encode(&buf[0], reinterpret_cast<const unsigned char*>(text), n);
    // The count includes a terminating zero, which must not become part of the string; a count of
    // 0 gives an empty text.
    buf.resize(written ? written - 1 : 0);
    return buf;
}

std::string base64_decode_text(const char* text) {
    if (!text) return std::string();
    // Filled with zeros, so the text taken below ends at the first byte that the decoder left
    // unwritten or decoded as zero.
    std::string buf(base64_decoded_length(text) + 1, '\0');
    base64_decode(reinterpret_cast<unsigned char*>(&buf[0]), text);
    return std::string(buf.c_str());
}

namespace {

struct md_ctx_deleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// One MD5 calculation: update any number of times, then hex once, because finishing uses up the
// context. The first failing step clears ok_, later updates then do nothing and hex gives an empty
// text, so callers need to look only at the final result.
class md5_digest {
public:
    md5_digest() : ctx_(EVP_MD_CTX_new()) { ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_md5(), nullptr) == 1; }
    void update(const void* data, size_t n) {
        if (ok_ && n) ok_ = EVP_DigestUpdate(ctx_.get(), data, n) == 1;
    }
    std::string hex() {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), md, &len) != 1) return std::string();
        return hex_encode(md, static_cast<int>(len));
    }

private:
    std::unique_ptr<EVP_MD_CTX, md_ctx_deleter> ctx_;
    bool ok_ = false;
};

// Bytes handed to the digest at a time, also the size of the read buffer. The digest depends only
// on the order of the bytes, so another size gives the same result.
constexpr int kDigestSlice = 1024;

}  // namespace

std::string md5_hex(const char* text) {
    if (!text) return std::string();
    md5_digest d;
    d.update(text, std::strlen(text));
    return d.hex();
}

std::string md5_hex_of_buffer(const void* data, int count) {
    if (!data) return std::string();
    md5_digest d;
    const auto* p = static_cast<const unsigned char*>(data);
    // 2500 bytes go in as 1024, 1024 and 452. A count of 0 or less never enters the loop.
    for (int off = 0; off < count; off += kDigestSlice) d.update(p + off, std::min(kDigestSlice, count - off));
    return d.hex();
}

std::string md5_hex_of_file(const char* path) {
    if (!path) return std::string();
    // Only a regular file has a digest, and neither the open nor a read
    // waits: a FIFO in its place would otherwise hold the caller for good.
    const int fd = ::open(utf8_to_ansi(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::string();
    struct stat st;
    // Asks about the open descriptor rather than the path, so the file that is checked is the one
    // that is read even if the path is replaced meanwhile.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    md5_digest d;
    unsigned char buf[kDigestSlice];
    while (ok) {
        const ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n == 0) break;
        // A signal arrived before any data was read; the read is repeated and ok stays true.
        if (n < 0 && errno == EINTR) continue;
        // A read error must not pass for the digest of a shorter file.
        ok = n > 0;
        if (ok) d.update(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return ok ? d.hex() : std::string();
}

// ---- uuid -------------------------------------------------------------

uuid::uuid() { std::memset(bytes_, 0, sizeof(bytes_)); }

uuid uuid::generate() {
    uuid id;
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so got counts
    // what has arrived and the next call fills the rest.
    while (got < sizeof(id.bytes_)) {
        const ssize_t n = getrandom(id.bytes_ + got, sizeof(id.bytes_) - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        got += static_cast<size_t>(n);
    }
    if (got < sizeof(id.bytes_)) {
        // getrandom is present on every supported kernel; this is a last resort.
        if (FILE* f = std::fopen("/dev/urandom", "rb")) {
            got += std::fread(id.bytes_ + got, 1, sizeof(id.bytes_) - got, f);
            std::fclose(f);
        }
    }
    // Only the upper bits are replaced, the others stay random: 0xAB becomes 0x4B here, and 0xFF
    // becomes 0xBF in byte 8. The third group of the text thus starts with 4 and the fourth with
    // 8, 9, a or b. The set bits also keep the value apart from the all-zero invalid one.
    id.bytes_[6] = static_cast<uint8_t>((id.bytes_[6] & 0x0F) | 0x40);  // version 4
    id.bytes_[8] = static_cast<uint8_t>((id.bytes_[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return id;
}

bool uuid::is_hex_char(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int uuid::hex_char_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // The same answer as for '0', so the callers here test with is_hex_char first.
    return 0;
}

uint8_t uuid::hex_pair_to_byte(char high, char low) {
    return static_cast<uint8_t>(hex_char_value(high) * 16 + hex_char_value(low));
}

// Collects digits in pairs. The first digit of a pair waits in pending, even across a "-", until
// the second completes the byte.
uuid uuid::parse(const std::string& text) {
    uuid id;
    size_t done = 0;
    char pending = 0;
    bool has_pending = false;
    for (char c : text) {
        if (c == '-') continue;
        // With 16 bytes done, a 33rd digit is refused here, as is any character that is neither a
        // digit nor a dash.
        if (done == sizeof(id.bytes_) || !is_hex_char(c)) return uuid();
        if (!has_pending) {
            pending = c;
            has_pending = true;
        } else {
            id.bytes_[done++] = hex_pair_to_byte(pending, c);
            has_pending = false;
        }
    }
    // Too few digits. With 31 of them done is 15 and the last digit is still waiting in pending.
    if (done < sizeof(id.bytes_)) return uuid();
    return id;
}

std::string uuid::to_string() const {
    std::string s = hex_encode(bytes_, 16);
    // Inserted from the back, so each position still counts in the 32 digits without dashes;
    // starting at 8 would shift the later ones.
    s.insert(20, 1, '-');
    s.insert(16, 1, '-');
    s.insert(12, 1, '-');
    s.insert(8, 1, '-');
    return s;
}

std::ostream& uuid::write_to(std::ostream& os) const {
    os << std::hex << std::setfill('0');
    for (int i = 0; i < 16; ++i) {
        // The width applies to one output only and must be set for each byte. The cast prints a
        // number, where uint8_t would print a character.
        os << std::setw(2) << static_cast<unsigned>(bytes_[i]);
        if (i == 3 || i == 5 || i == 7 || i == 9) os << '-';
    }
    return os;
}

// Tests for a non-zero byte only, not for the version bits. A text of 32 zeros therefore looks the
// same as one that parse refused.
bool uuid::is_valid() const {
    for (uint8_t b : bytes_)
        if (b) return true;
    return false;
}

bool uuid::operator==(const uuid& other) const { return std::memcmp(bytes_, other.bytes_, sizeof(bytes_)) == 0; }

void uuid::swap(uuid& other) {
    uint8_t tmp[16];
    std::memcpy(tmp, bytes_, 16);
    std::memcpy(bytes_, other.bytes_, 16);
    std::memcpy(other.bytes_, tmp, 16);
}

std::string new_guid_text() { return uuid::generate().to_string(); }

// ---- UTF conversions ------------------------------------------------------

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Needs a code point up to U+10FFFF that is no surrogate, which decode_utf8 makes sure of. Above
// U+FFFF it writes a pair: U+1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give D83D and
// whose lower ten bits 0x200 give DE00.
void append_utf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

// Decodes UTF-8 with the Unicode rules (no overlong forms, no surrogates,
// nothing above U+10FFFF). Each maximal invalid subpart becomes one U+FFFD,
// or, when strict, ends the conversion with false.
bool decode_utf8(const unsigned char* s, size_t n, bool strict, std::u16string& out) {
    size_t i = 0;
    while (i < n) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        int need;
        // Allowed range of the next continuation byte. Some lead bytes narrow it for the first
        // one, and the loop widens it again for the rest.
        unsigned char lo = 0x80, hi = 0xBF;
        char32_t cp;
        // C0 and C1 are left out because they could only start overlong forms of ASCII.
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            cp = b & 0x0F;
            // After E0 a byte below A0 would be an overlong form of something under U+0800; after
            // ED a byte above 9F would give a surrogate.
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            cp = b & 0x07;
            // After F0 a byte below 90 would be overlong for something under U+10000; after F4 a
            // byte above 8F would pass U+10FFFF.
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            if (strict) return false;
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < need; ++k, ++j) {
            if (j >= n || s[j] < lo || s[j] > hi) {
                ok = false;
                break;
            }
            // Each continuation byte adds six bits: E2 82 AC starts with 2, becomes 0x82 and ends
            // as 0x20AC, the euro sign.
            cp = (cp << 6) | (s[j] & 0x3F);
            lo = 0x80;
            hi = 0xBF;
        }
        // E2 82 41 fails at the third byte: the first two become one U+FFFD, and 41 is then read
        // as "A". Input that ends inside a sequence takes the same way.
        if (!ok) {
            if (strict) return false;
            out.push_back(kReplacement);
            i = j;  // the offending byte starts the next sequence
            continue;
        }
        append_utf16(out, cp);
        i = j;
    }
    return true;
}

std::string encode_utf8(const char16_t* s, size_t n) {
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        char32_t cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            // Reverses append_utf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra
            // step of i uses up the second unit.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;  // unpaired surrogate
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            // U+20AC is split into 4, 6 and 6 bits and gives E2 82 AC.
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace

std::string utf16_to_utf8(const char16_t* text) {
    if (!text) return std::string();
    size_t n = 0;
    while (text[n]) ++n;
    return encode_utf8(text, n);
}

std::u16string utf8_to_utf16(const char* text) {
    std::u16string out;
    if (!text) return out;
    // Without strict the decoder cannot fail, so there is no result to check. A leading byte order
    // mark is kept, unlike in ansi_to_utf16.
    decode_utf8(reinterpret_cast<const unsigned char*>(text), std::strlen(text), false, out);
    return out;
}

// The file system takes UTF-8 bytes as they are; converting through the
// process locale would turn non-ASCII names into "?" under C/POSIX.
std::string utf8_to_ansi(const char* text) { return text ? std::string(text) : std::string(); }

std::string ansi_to_utf8(const char* text) { return text ? std::string(text) : std::string(); }

// Works by length, so a zero inside the text is carried over as a zero byte.
std::string utf16_to_ansi(const std::u16string& text) { return encode_utf8(text.data(), text.size()); }

std::u16string ansi_to_utf16(const std::string& text) {
    std::u16string out;
    decode_utf8(reinterpret_cast<const unsigned char*>(text.data()), text.size(), false, out);
    // The bytes EF BB BF decode to this unit. Only one is removed, and only at the very start.
    if (!out.empty() && out[0] == 0xFEFF) out.erase(0, 1);
    const size_t zero = out.find(char16_t(0));
    if (zero != std::u16string::npos) out.resize(zero);
    return out;
}

// Unlike ansi_to_utf16, keeps a byte order mark and zeros inside the text.
std::u16string utf8_to_utf16_checked(const std::string& text) {
    std::u16string out;
    if (!decode_utf8(reinterpret_cast<const unsigned char*>(text.data()), text.size(), true, out))
        throw std::runtime_error("Invalid UTF-8 sequence.");
    return out;
}

std::string mask_secret(const std::string& secret) {
    if (secret.empty()) return std::string();
    // A secret of 20 bytes shows as its first four and "***(20)", one of 8 as "***(8)" alone,
    // because four characters would give away half of it.
    std::string out = secret.size() >= 16 ? secret.substr(0, 4) : std::string();
    out += "***(";
    out += std::to_string(secret.size());
    out += ")";
    return out;
}

void copy_utf8_text(char* dst, size_t size, const std::string& text) {
    if (!dst || size == 0) return;
    // One byte of the field is reserved for the terminating zero.
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    if (n < text.size()) {
        // Step back over continuation bytes to the lead byte of the character
        // that was cut, and leave that character out.
        size_t lead = n;
        while (lead > 0 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
        // With size 5 the text "abcé" has 5 bytes and n starts at 4, on the second byte of "é";
        // lead steps back to 3 and the field gets "abc". If text[n] starts a character, the cut
        // already lies between two characters and nothing moves.
        n = lead;
    }
    std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
}
