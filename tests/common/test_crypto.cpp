// AES and Base64 against the openssl command-line tool as the reference.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/crypto/aes_helper.h"
#include "common/utils/text_utils.h"
#include "utils_test_util.h"

using utils_test::shell;
using utils_test::temp_dir;

namespace {

// Each longer key begins with the shorter one. AesContext.KeyRulesAndFailures depends on that when
// it compares a 24-character key with its first 16 characters.
const char kKey16[] = "0123456789abcdef";
const char kKey24[] = "0123456789abcdefGHIJKLMN";
const char kKey32[] = "0123456789abcdefGHIJKLMNopqrstuv";

// Takes the length explicitly, because ciphertext and padding may contain zero bytes that would
// end a C string early.
std::string bytes_of(const unsigned char* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// Steps through the alphabet by 7 ("AHOVC..."), so the text holds no zero byte and can be passed
// as a C string. It repeats only after 26 characters, so the 16-byte blocks of the lengths used
// here differ and a swapped block would show.
std::string plaintext(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('A' + (i * 7) % 26));
    return s;
}

// Hex of `openssl enc` over the given bytes. pkcs7=false feeds the input as
// it is with -nopad (the caller zero-pads).
std::string openssl_encrypt_hex(const std::string& key, const std::string& data, bool cbc, bool pkcs7) {
    temp_dir dir;
    utils_test::put_file(dir / "in", data);
    // The cipher follows the key's length: 16, 24 or 32 characters select aes-128, aes-192 or
    // aes-256.
    const std::string bits = std::to_string(key.size() * 8);
    std::string cmd =
        "openssl enc -aes-" + bits + (cbc ? "-cbc" : "-ecb") + " -K " + hex_encode(key.data(), int(key.size()));
    // The functions under test take no IV. Matching this reference means that their CBC mode uses
    // the first 16 bytes of the key as the IV.
    if (cbc) cmd += " -iv " + hex_encode(key.data(), 16);
    if (!pkcs7) cmd += " -nopad";
    // The -v option makes od print repeated lines in full instead of replacing them with "*", and
    // tr joins the output into one string that can be compared with hex_encode().
    cmd += " -in '" + (dir / "in") + "' | od -An -v -tx1 | tr -d ' \\n'";
    return shell(cmd);
}

// Adds 1 to 16 zero bytes and never none: 15 characters become 16, but 16 become 32.
std::string zero_padded(const std::string& s) { return s + std::string(16 - s.size() % 16, '\0'); }

}  // namespace

TEST(AesLengths, PaddedLength) {
    // The result is the next multiple of 16 above the length, so an aligned length still grows by
    // a whole block: 16 gives 32.
    const uint32_t cases[][2] = {{0, 16}, {15, 16}, {16, 32}, {17, 32}, {31, 32}, {32, 48}};
    for (const auto& c : cases) EXPECT_EQ(padded_length(c[0]), c[1]) << c[0];
}

// Block functions: zero padding, key size by key length, matching openssl.
TEST(AesBlock, MatchesOpensslAndRoundTrips) {
    for (const char* key : {kKey16, kKey24, kKey32}) {
        const uint32_t key_len = uint32_t(std::strlen(key));
        // Lengths on both sides of a block boundary, plus two exact multiples, where a whole block
        // of padding is added.
        for (size_t len : {1, 15, 16, 17, 33, 48}) {
            for (int mode : {AES_CIPHER_ECB, AES_CIPHER_CBC}) {
                SCOPED_TRACE("key " + std::to_string(key_len) + " len " + std::to_string(len) + " mode " +
                             std::to_string(mode));
                const std::string plain = plaintext(len);
                const std::string padded = zero_padded(plain);
                // Filled with 0xEE so that a byte the function fails to write shows up as a
                // difference instead of passing as a zero.
                std::vector<unsigned char> out(padded.size(), 0xEE);
                ASSERT_TRUE(aes128_encrypt_raw(key, key_len, reinterpret_cast<const unsigned char*>(plain.data()),
                                               uint32_t(len), out.data(), uint32_t(out.size()), mode));
                EXPECT_EQ(hex_encode(out.data(), int(out.size())),
                          openssl_encrypt_hex(std::string(key, key_len), padded, mode == AES_CIPHER_CBC, false));

                // Five bytes more than needed: the output buffer may be larger than the data and
                // need not be a multiple of 16. Only the padded length is compared.
                std::vector<unsigned char> back(out.size() + 5, 0xEE);
                ASSERT_TRUE(aes128_decrypt_raw(key, key_len, out.data(), uint32_t(out.size()), back.data(),
                                               uint32_t(back.size()), mode));
                // Every block comes back, the zero padding included (OpenSSL 3
                // would hold the last block back if padding were left on).
                EXPECT_EQ(bytes_of(back.data(), padded.size()), padded);
            }
        }
    }
}

TEST(AesBlock, AlignedInputGetsAWholeZeroBlock) {
    const std::string plain = plaintext(16);
    unsigned char out[32];
    ASSERT_TRUE(aes128_encrypt_raw(kKey16, 16, reinterpret_cast<const unsigned char*>(plain.data()), 16, out, 32,
                                   AES_CIPHER_ECB));
    // ECB encrypts each block on its own, so the padding block after an aligned text must equal
    // the encryption of 16 zero bytes.
    const std::string zeros(16, '\0');
    unsigned char zero_block[32];
    ASSERT_TRUE(aes128_encrypt_raw(kKey16, 16, reinterpret_cast<const unsigned char*>(zeros.data()), 16, zero_block, 32,
                                   AES_CIPHER_ECB));
    EXPECT_EQ(bytes_of(out + 16, 16), bytes_of(zero_block, 16));
    // The zero input is aligned too and gets its own zero block, so both halves of its ciphertext
    // are the same.
    EXPECT_EQ(bytes_of(zero_block, 16), bytes_of(zero_block + 16, 16));
    // 16 bytes of input need 32 of output, so a buffer of 31 is refused although the text itself
    // would fit.
    EXPECT_FALSE(aes128_encrypt_raw(kKey16, 16, reinterpret_cast<const unsigned char*>(plain.data()), 16, out, 31,
                                    AES_CIPHER_ECB));
}

TEST(AesBlock, RefusesBadArguments) {
    // Each call below breaks a single rule and keeps its other arguments valid, so a refusal can
    // be traced to that one argument.
    const unsigned char data[32] = {1, 2, 3};
    unsigned char out[64];
    EXPECT_FALSE(aes128_encrypt_raw(kKey16, 20, data, 16, out, 64, AES_CIPHER_ECB));  // key size
    EXPECT_FALSE(aes128_encrypt_raw(kKey16, 16, data, 16, out, 64, 2));               // mode
    EXPECT_FALSE(aes128_encrypt_raw(kKey16, 16, data, 0, out, 64, AES_CIPHER_ECB));
    EXPECT_FALSE(aes128_encrypt_raw(nullptr, 16, data, 16, out, 64, AES_CIPHER_ECB));
    EXPECT_FALSE(aes128_decrypt_raw(kKey16, 16, data, 17, out, 64, AES_CIPHER_ECB));  // not aligned
    EXPECT_FALSE(aes128_decrypt_raw(kKey16, 16, data, 32, out, 31, AES_CIPHER_ECB));  // out too small
    EXPECT_FALSE(aes128_decrypt_raw(kKey16, 16, data, 16, out, 64, -1));
}

// Cipher-context functions: AES-128 with PKCS#7, matching openssl's default.
TEST(AesContext, MatchesOpensslAndPaddingHandling) {
    for (size_t len : {1, 15, 16, 17, 32}) {
        for (int mode : {AES_CIPHER_ECB, AES_CIPHER_CBC}) {
            SCOPED_TRACE("len " + std::to_string(len) + " mode " + std::to_string(mode));
            const std::string plain = plaintext(len);
            // PKCS#7 also adds at least one byte, so the ciphertext has the same length as with
            // zero padding; only the content of the padding differs.
            const uint32_t total = padded_length(uint32_t(len));
            std::vector<unsigned char> out(total);
            ASSERT_TRUE(aes128_encrypt_evp(kKey16, reinterpret_cast<const unsigned char*>(plain.data()), uint32_t(len),
                                           out.data(), total, mode));
            EXPECT_EQ(hex_encode(out.data(), int(total)),
                      openssl_encrypt_hex(kKey16, plain, mode == AES_CIPHER_CBC, true));

            std::vector<unsigned char> back(total, 0xEE);
            ASSERT_TRUE(aes128_decrypt_evp(kKey16, out.data(), total, back.data(), total, mode));
            EXPECT_EQ(bytes_of(back.data(), len), plain);
            // PKCS#7 fills with the number of added bytes: length 15 gives one 0x01, 16 gives
            // sixteen 0x10, and 17 gives fifteen 0x0f.
            const unsigned char pad = static_cast<unsigned char>(total - len);
            for (size_t i = len; i < total; ++i) {
                // CBC leaves PKCS#7 in place, ECB clears it.
                EXPECT_EQ(back[i], mode == AES_CIPHER_CBC ? pad : 0) << i;
            }
        }
    }
}

TEST(AesContext, KeyRulesAndFailures) {
    const std::string plain = plaintext(20);
    const auto* data = reinterpret_cast<const unsigned char*>(plain.data());
    unsigned char a[32], b[32];
    // Only the first 16 bytes of a longer key count.
    ASSERT_TRUE(aes128_encrypt_evp(kKey24, data, 20, a, 32, AES_CIPHER_CBC));
    // kKey16 is the start of kKey24, so equal output shows that the remaining 8 characters had no
    // effect.
    ASSERT_TRUE(aes128_encrypt_evp(kKey16, data, 20, b, 32, AES_CIPHER_CBC));
    EXPECT_EQ(bytes_of(a, 32), bytes_of(b, 32));
    // Nine characters are too few for AES-128, and the key is refused rather than filled up.
    EXPECT_FALSE(aes128_encrypt_evp("short-key", data, 20, a, 32, AES_CIPHER_CBC));
    EXPECT_FALSE(aes128_encrypt_evp(kKey16, data, 20, a, 31, AES_CIPHER_CBC));
    EXPECT_FALSE(aes128_encrypt_evp(kKey16, data, 20, a, 32, 5));
    EXPECT_FALSE(aes128_decrypt_evp(kKey16, a, 31, b, 32, AES_CIPHER_CBC));  // not block-aligned
    EXPECT_FALSE(aes128_decrypt_evp(kKey16, a, 31, b, 32, AES_CIPHER_ECB));
    EXPECT_FALSE(aes128_decrypt_evp("short-key", a, 32, b, 32, AES_CIPHER_ECB));
}

TEST(AesBase64, CrossFamilyRoundTrips) {
    // One character, one below a block, exactly a block, and more than two blocks.
    for (const std::string& text : {std::string("x"), plaintext(15), plaintext(16), plaintext(40)}) {
        SCOPED_TRACE(text);
        std::string enc;
        ASSERT_TRUE(aes128_encrypt_base64(kKey16, text.c_str(), AES_API_BLOCK, AES_CIPHER_CBC, enc));
        std::string dec0, dec1;
        // The whole std::string is compared, so any zero padding left at the end would make this
        // fail.
        ASSERT_TRUE(aes128_decrypt_base64(kKey16, enc.c_str(), AES_API_BLOCK, AES_CIPHER_CBC, dec0));
        // The context family accepts zero-padded data here because it does not treat the padding
        // as PKCS#7 in CBC. In ECB the same pairing is refused, as the last check of this loop
        // shows.
        ASSERT_TRUE(aes128_decrypt_base64(kKey16, enc.c_str(), AES_API_CONTEXT, AES_CIPHER_CBC, dec1));
        EXPECT_EQ(dec0, text);
        EXPECT_EQ(dec1, text);

        // PKCS#7 in ECB: the context family strips it, the block family keeps it.
        std::string enc1, back1, back0;
        ASSERT_TRUE(aes128_encrypt_base64(kKey16, text.c_str(), AES_API_CONTEXT, AES_CIPHER_ECB, enc1));
        ASSERT_TRUE(aes128_decrypt_base64(kKey16, enc1.c_str(), AES_API_CONTEXT, AES_CIPHER_ECB, back1));
        EXPECT_EQ(back1, text);
        ASSERT_TRUE(aes128_decrypt_base64(kKey16, enc1.c_str(), AES_API_BLOCK, AES_CIPHER_ECB, back0));
        // For 40 characters the pad is 8, so the block family returns the text followed by eight
        // 0x08 bytes; for 16 it is sixteen 0x10 bytes.
        const size_t pad = 16 - text.size() % 16;
        EXPECT_EQ(back0, text + std::string(pad, static_cast<char>(pad)));

        // Zero padding is not PKCS#7.
        std::string enc0, untouched = "keep";
        ASSERT_TRUE(aes128_encrypt_base64(kKey16, text.c_str(), AES_API_BLOCK, AES_CIPHER_ECB, enc0));
        // The decrypted data ends in a zero byte, which is no valid PKCS#7 count, so the call
        // fails and must not touch its output.
        EXPECT_FALSE(aes128_decrypt_base64(kKey16, enc0.c_str(), AES_API_CONTEXT, AES_CIPHER_ECB, untouched));
        EXPECT_EQ(untouched, "keep");
    }
}

TEST(AesBase64, FailuresLeaveOutputAlone) {
    // One string goes through all the failing calls and is checked at the end, so a call that
    // cleared or replaced it would be noticed.
    std::string out = "keep";
    EXPECT_FALSE(aes128_encrypt_base64(kKey16, "", AES_API_BLOCK, AES_CIPHER_CBC, out));
    EXPECT_FALSE(aes128_encrypt_base64(kKey16, "", AES_API_CONTEXT, AES_CIPHER_CBC, out));
    EXPECT_FALSE(aes128_encrypt_base64(kKey16, "abc", 2, AES_CIPHER_CBC, out));
    EXPECT_FALSE(aes128_encrypt_base64(nullptr, "abc", AES_API_BLOCK, AES_CIPHER_CBC, out));
    // 15 decoded bytes: not a whole block.
    const std::string b64 = base64_encode_text("0123456789abcde");
    // The Base64 itself is valid here, so the refusal comes from the decoded length and not from
    // the text.
    EXPECT_FALSE(aes128_decrypt_base64(kKey16, b64.c_str(), AES_API_BLOCK, AES_CIPHER_CBC, out));
    EXPECT_FALSE(aes128_decrypt_base64(kKey16, b64.c_str(), AES_API_CONTEXT, AES_CIPHER_CBC, out));
    EXPECT_FALSE(aes128_decrypt_base64(kKey16, "", AES_API_BLOCK, AES_CIPHER_CBC, out));
    EXPECT_FALSE(aes128_decrypt_base64(kKey16, nullptr, AES_API_BLOCK, AES_CIPHER_CBC, out));
    EXPECT_EQ(out, "keep");
}

// A ciphertext made by the openssl tool decrypts through the Base64 wrapper.
TEST(AesBase64, DecryptsOpensslCiphertext) {
    const std::string b64 =
        utils_test::trim_newline(shell(std::string("printf 'hello push message' | openssl enc -aes-128-cbc -K ") +
                                       hex_encode(kKey16, 16) + " -iv " + hex_encode(kKey16, 16) + " -A -a"));
    // An empty answer from the shell stops the test here, before a missing tool could look like a
    // decryption error.
    ASSERT_FALSE(b64.empty());
    std::string out;
    ASSERT_TRUE(aes128_decrypt_base64(kKey16, b64.c_str(), AES_API_CONTEXT, AES_CIPHER_CBC, out));
    // The context family leaves PKCS#7 in CBC output (14 bytes of 0x0e here).
    EXPECT_EQ(out, "hello push message" + std::string(14, '\x0e'));
}

TEST(Base64, Vectors) {
    char out[16];
    // The return value counts the closing zero byte: "abc" gives 4 characters and 5 is returned,
    // and empty input still gives 1.
    EXPECT_EQ(base64_encode(out, reinterpret_cast<const unsigned char*>("abc"), 3), 5u);
    EXPECT_STREQ(out, "YWJj");
    EXPECT_EQ(base64_encode(out, reinterpret_cast<const unsigned char*>("ab"), 2), 5u);
    EXPECT_STREQ(out, "YWI=");
    EXPECT_EQ(base64_encode(out, reinterpret_cast<const unsigned char*>(""), 0), 1u);
    EXPECT_STREQ(out, "");

    unsigned char dec[16];
    // Unlike the encoder, this returns the number of data bytes without the closing zero. The zero
    // is still written, which the string comparison below depends on.
    EXPECT_EQ(base64_decode(dec, "YWJj"), 3u);
    EXPECT_STREQ(reinterpret_cast<char*>(dec), "abc");
    EXPECT_EQ(base64_decode(dec, "YWI="), 2u);
    EXPECT_STREQ(reinterpret_cast<char*>(dec), "ab");
    // The two characters before the break carry 12 bits, enough for one byte, "a".
    EXPECT_EQ(base64_decode(dec, "YW\nJj"), 1u);  // the line break ends the input
    EXPECT_STREQ(reinterpret_cast<char*>(dec), "a");
    // Four characters give "abc"; the fifth holds only 6 bits, less than a byte, and is dropped.
    EXPECT_EQ(base64_decode(dec, "YWJjZ"), 3u);  // a lone last character gives nothing
    // Both length functions give buffer sizes with room for the closing zero: 4 characters decode
    // to 3 bytes plus 1, and 4 bytes encode to 8 characters plus 1.
    EXPECT_EQ(base64_decoded_length("YWJj"), 4u);
    EXPECT_EQ(base64_decoded_length(""), 1u);
    EXPECT_EQ(base64_encoded_length(3), 5u);
    EXPECT_EQ(base64_encoded_length(4), 9u);
}

// Binary data of every tail length against the openssl tool.
TEST(Base64, MatchesOpensslOnBinaryData) {
    temp_dir dir;
    // Covers all three remainders of division by 3, which decide between no, one or two "=" signs,
    // both for short data and around 64 bytes.
    for (size_t n : {1, 2, 3, 4, 5, 63, 64, 65, 300}) {
        std::string data;
        // 151 is odd, so the values run through all 256 bytes before repeating; the 300-byte case
        // therefore contains zero bytes and bytes above 0x7F.
        for (size_t i = 0; i < n; ++i) data.push_back(static_cast<char>((i * 151 + 7) & 0xFF));
        utils_test::put_file(dir / "bin", data);
        // The -A option keeps the output on one line. The tool otherwise wraps long text, and the
        // decoder would stop at the first break.
        const std::string ref = utils_test::trim_newline(shell("openssl base64 -A -in '" + (dir / "bin") + "'"));
        // Sized exactly by base64_encoded_length(), so this also checks that the size agrees with
        // what the encoder writes.
        std::vector<char> out(base64_encoded_length(uint32_t(n)));
        EXPECT_EQ(base64_encode(out.data(), reinterpret_cast<const unsigned char*>(data.data()), uint32_t(n)),
                  ref.size() + 1);
        EXPECT_EQ(std::string(out.data()), ref) << n;
        std::vector<unsigned char> back(base64_decoded_length(ref.c_str()));
        EXPECT_EQ(base64_decode(back.data(), ref.c_str()), n);
        EXPECT_EQ(bytes_of(back.data(), n), data);
    }
}
