/*
 * Encrypts and decrypts byte buffers through libcrypto's EVP interface and converts between bytes
 * and Base64 text. The raw functions pad by hand and use run_unpadded; the evp functions leave
 * PKCS#7 to the library, except that CBC decryption also goes through run_unpadded. The two Base64
 * wrappers size their own buffers, pick a family by api and assign their result only after every
 * step succeeded. Calls share no state, since a cipher context lives for one operation. The data
 * and out buffers of the raw and evp functions must not overlap, because out is cleared before
 * data is read.
 */
#include "common/crypto/aes_helper.h"

#include <cstring>
#include <memory>
#include <vector>

#include <openssl/evp.h>

namespace {

// Block size in bytes, and also the AES-128 key length that context_key_ok asks for.
constexpr uint32_t kBlock = 16;

struct ctx_deleter {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using ctx_ptr = std::unique_ptr<EVP_CIPHER_CTX, ctx_deleter>;

// Has to pass before a cipher is chosen, because block_cipher and context_cipher treat every mode
// other than CBC as ECB.
bool valid_mode(int mode) { return mode == AES_CIPHER_ECB || mode == AES_CIPHER_CBC; }

// The block functions pick the key size from the key length, as the old
// AES_set_*_key interface did; anything but 16/24/32 bytes is refused.
const EVP_CIPHER* block_cipher(uint32_t key_len, int mode) {
    const bool cbc = mode == AES_CIPHER_CBC;
    switch (key_len) {
        case 16:
            return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
        case 24:
            return cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
        case 32:
            return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
        default:
            return nullptr;
    }
}

// Runs the whole buffer (a multiple of 16 bytes) through the cipher without
// any padding handling. The IV is the first 16 key bytes in CBC mode.
bool run_unpadded(const EVP_CIPHER* cipher, const char* key, int mode, bool encrypt, const unsigned char* in,
                  uint32_t len, unsigned char* out) {
    ctx_ptr ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return false;
    const auto* k = reinterpret_cast<const unsigned char*>(key);
    const unsigned char* iv = mode == AES_CIPHER_CBC ? k : nullptr;
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, k, iv, encrypt ? 1 : 0) != 1) return false;
    // OpenSSL 3 otherwise holds back the last block on decryption.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    int n = 0;
    if (EVP_CipherUpdate(ctx.get(), out, &n, in, static_cast<int>(len)) != 1) return false;
    int tail = 0;
    // With padding off, Final adds no bytes and fails when a partial block is left over, so a
    // length that is not a multiple of 16 ends here.
    if (EVP_CipherFinal_ex(ctx.get(), out + n, &tail) != 1) return false;
    return static_cast<uint32_t>(n + tail) == len;
}

// The key must be zero-terminated. strlen stops at the first zero byte, so a binary key with a
// zero among its first 16 bytes is refused.
bool context_key_ok(const char* key) { return key && std::strlen(key) >= kBlock; }

const EVP_CIPHER* context_cipher(int mode) { return mode == AES_CIPHER_CBC ? EVP_aes_128_cbc() : EVP_aes_128_ecb(); }

// PKCS#7 encryption with the cipher context into out (capacity checked by caller).
bool evp_encrypt_into(const char* key, const unsigned char* data, uint32_t data_len, unsigned char* out, int mode) {
    ctx_ptr ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return false;
    const auto* k = reinterpret_cast<const unsigned char*>(key);
    if (EVP_EncryptInit_ex(ctx.get(), context_cipher(mode), nullptr, k, mode == AES_CIPHER_CBC ? k : nullptr) != 1)
        return false;
    int n = 0;
    if (EVP_EncryptUpdate(ctx.get(), out, &n, data, static_cast<int>(data_len)) != 1) return false;
    int tail = 0;
    // Final writes the padded last block, so out receives padded_length(data_len) bytes in total:
    // 16 bytes of input give 32.
    return EVP_EncryptFinal_ex(ctx.get(), out + n, &tail) == 1;
}

bool is_b64_char(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Valid only for characters accepted by is_b64_char, since whatever matches no test here comes out
// as 63, the value of '/'.
unsigned b64_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    return c == '+' ? 62 : 63;
}

uint32_t b64_prefix_length(const char* text) {
    uint32_t c = 0;
    if (!text) return 0;
    while (is_b64_char(static_cast<unsigned char>(text[c]))) ++c;
    return c;
}

}  // namespace

// Clearing the low four bits rounds down, so an exact multiple still gains a whole block: 5 gives
// 16 and 16 gives 32.
uint32_t padded_length(uint32_t len) { return (len & ~0xFu) + kBlock; }

bool aes128_encrypt_raw(const char* key, uint32_t key_len, const unsigned char* data, uint32_t data_len,
                        unsigned char* out, uint32_t out_len, int mode) {
    if (!key || !data || !out || data_len == 0 || out_len == 0) return false;
    // Computed in 64 bits, so that a data_len near 2^32 cannot wrap to a small total and pass the
    // size check below.
    const uint64_t total = uint64_t(data_len) + kBlock - data_len % kBlock;
    if (out_len < total || !valid_mode(mode)) return false;
    std::memset(out, 0, out_len);
    // The key length is judged after out was cleared: a bad key_len leaves zeros in out, while the
    // failures above leave it untouched.
    const EVP_CIPHER* cipher = block_cipher(key_len, mode);
    if (!cipher) return false;
    // The zero-filled copy supplies the padding: 20 bytes of data become a 32-byte buffer ending
    // in 12 zeros.
    std::vector<unsigned char> work(total, 0);
    std::memcpy(work.data(), data, data_len);
    return run_unpadded(cipher, key, mode, true, work.data(), static_cast<uint32_t>(total), out);
}

// Zero padding does not record its own length, so the caller has to know where the plaintext ends;
// 32 bytes in always give 32 bytes out.
bool aes128_decrypt_raw(const char* key, uint32_t key_len, const unsigned char* data, uint32_t data_len,
                        unsigned char* out, uint32_t out_len, int mode) {
    if (!key || !data || !out || data_len == 0 || out_len == 0) return false;
    if (data_len % kBlock != 0 || out_len < data_len || !valid_mode(mode)) return false;
    std::memset(out, 0, out_len);
    const EVP_CIPHER* cipher = block_cipher(key_len, mode);
    if (!cipher) return false;
    return run_unpadded(cipher, key, mode, false, data, data_len, out);
}

bool aes128_encrypt_evp(const char* key, const unsigned char* data, uint32_t data_len, unsigned char* out,
                        uint32_t out_len, int mode) {
    if (!key || !data || !out || data_len == 0 || out_len == 0) return false;
    if (out_len < padded_length(data_len) || !valid_mode(mode) || !context_key_ok(key)) return false;
    std::memset(out, 0, out_len);
    return evp_encrypt_into(key, data, data_len, out, mode);
}

bool aes128_decrypt_evp(const char* key, const unsigned char* data, uint32_t data_len, unsigned char* out,
                        uint32_t out_len, int mode) {
    if (!key || !data || !out || data_len == 0 || out_len == 0) return false;
    if (out_len < data_len || !valid_mode(mode) || !context_key_ok(key)) return false;
    std::memset(out, 0, out_len);
    // Tested after the clearing, so input with a partial block fails with out zeroed.
    if (data_len % kBlock != 0) return false;
    if (mode == AES_CIPHER_CBC) {
        // Every block is decrypted and the padding, whatever it is, stays:
        // the senders use zero padding as well as PKCS#7.
        return run_unpadded(EVP_aes_128_cbc(), key, mode, false, data, data_len, out);
    }
    ctx_ptr ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return false;
    const auto* k = reinterpret_cast<const unsigned char*>(key);
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, k, nullptr) != 1) return false;
    int n = 0;
    // The library holds back the last block until Final has checked its padding. For 32 bytes that
    // carry 20 bytes of plaintext, Update yields 16 and Final the other 4.
    if (EVP_DecryptUpdate(ctx.get(), out, &n, data, static_cast<int>(data_len)) != 1) return false;
    int tail = 0;
    if (EVP_DecryptFinal_ex(ctx.get(), out + n, &tail) != 1) {
        // Update may already have written earlier blocks; wiping them keeps a failed call from
        // leaving partial plaintext behind.
        std::memset(out, 0, out_len);
        return false;
    }
    const uint32_t plain = static_cast<uint32_t>(n + tail);
    std::memset(out + plain, 0, out_len - plain);
    return true;
}

bool aes128_encrypt_base64(const char* key, const char* plain, int api, int mode, std::string& out) {
    if (!key || !plain) return false;
    const uint32_t len = static_cast<uint32_t>(std::strlen(plain));
    const uint32_t total = len + kBlock - len % kBlock;
    std::vector<unsigned char> cipher(total + 1, 0);
    const auto* data = reinterpret_cast<const unsigned char*>(plain);
    bool ok = false;
    // An api value outside the two families leaves ok false and so fails.
    if (api == AES_API_BLOCK) {
        ok = aes128_encrypt_raw(key, static_cast<uint32_t>(std::strlen(key)), data, len, cipher.data(), total, mode);
    } else if (api == AES_API_CONTEXT) {
        // evp_encrypt_into does not check its arguments, so the tests for empty text, mode and key
        // length are made here.
        ok = len != 0 && valid_mode(mode) && context_key_ok(key) &&
             evp_encrypt_into(key, data, len, cipher.data(), mode);
    }
    if (!ok) return false;
    // A text of 5 characters encrypts to 16 bytes, which take 24 Base64 characters plus the
    // terminator.
    std::vector<char> text(base64_encoded_length(total) + 1, 0);
    base64_encode(text.data(), cipher.data(), total);
    out.assign(text.data());
    return true;
}

bool aes128_decrypt_base64(const char* key, const char* base64, int api, int mode, std::string& out) {
    if (!key || !base64) return false;
    const uint32_t c = b64_prefix_length(base64);
    // Leaves room for the terminator that base64_decode writes. The 22 alphabet characters in
    // front of "==" give a buffer of 20 bytes for 16 decoded ones.
    std::vector<unsigned char> raw((c + 3) / 4 * 3 + 2, 0);
    const uint32_t n = base64_decode(raw.data(), base64);
    std::vector<unsigned char> plain(n + 1, 0);
    bool ok = false;
    if (api == AES_API_BLOCK) {
        ok = n != 0 && n % kBlock == 0 && valid_mode(mode) &&
             aes128_decrypt_raw(key, static_cast<uint32_t>(std::strlen(key)), raw.data(), n, plain.data(), n, mode);
    } else if (api == AES_API_CONTEXT) {
        ok = aes128_decrypt_evp(key, raw.data(), n, plain.data(), n, mode);
    }
    if (!ok) return false;
    // The text ends at the first zero byte. PKCS#7 bytes that CBC decryption left in place are not
    // zero, so they stay in the result unless a zero comes before them.
    const void* zero = std::memchr(plain.data(), 0, n);
    const size_t used = zero ? static_cast<size_t>(static_cast<const unsigned char*>(zero) - plain.data()) : n;
    out.assign(reinterpret_cast<const char*>(plain.data()), used);
    return true;
}

uint32_t base64_encoded_length(uint32_t n) { return (n + 2) / 3 * 4 + 1; }

uint32_t base64_encode(char* out, const unsigned char* data, uint32_t n) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (!out) return 0;
    uint32_t o = 0;
    uint32_t i = 0;
    if (data) {
        for (; i + 3 <= n; i += 3) {
            const uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
            out[o++] = alphabet[(v >> 18) & 63];
            out[o++] = alphabet[(v >> 12) & 63];
            out[o++] = alphabet[(v >> 6) & 63];
            out[o++] = alphabet[v & 63];
        }
        const uint32_t rest = n - i;
        // One or two bytes remain, filled up with zero bits. The single byte 0x4D gives the
        // indexes 19 and 16, so the text is "TQ==".
        if (rest > 0) {
            const uint32_t v = (uint32_t(data[i]) << 16) | (rest == 2 ? uint32_t(data[i + 1]) << 8 : 0);
            out[o++] = alphabet[(v >> 18) & 63];
            out[o++] = alphabet[(v >> 12) & 63];
            out[o++] = rest == 2 ? alphabet[(v >> 6) & 63] : '=';
            out[o++] = '=';
        }
    }
    // Null data skips the loop whatever n is, so the result is then an empty text and a return
    // value of 1.
    out[o++] = '\0';
    return o;
}

uint32_t base64_decoded_length(const char* text) { return (b64_prefix_length(text) + 3) / 4 * 3 + 1; }

// The caller provides at least base64_decoded_length(text) bytes; there is no size parameter to
// check against. Null text decodes to nothing and returns 0.
uint32_t base64_decode(unsigned char* out, const char* text) {
    if (!out) return 0;
    const uint32_t c = b64_prefix_length(text);
    uint32_t o = 0;
    uint32_t i = 0;
    for (; i + 4 <= c; i += 4) {
        const uint32_t v = (b64_value(text[i]) << 18) | (b64_value(text[i + 1]) << 12) | (b64_value(text[i + 2]) << 6) |
                           b64_value(text[i + 3]);
        out[o++] = static_cast<unsigned char>(v >> 16);
        out[o++] = static_cast<unsigned char>(v >> 8);
        out[o++] = static_cast<unsigned char>(v);
    }
    const uint32_t rest = c - i;  // a lone last character gives nothing
    if (rest >= 2) {
        // Two characters carry one whole byte and three carry two. For "TQ" the value is 19 << 18
        // | 16 << 12 = 0x4D0000, whose top byte is 0x4D.
        uint32_t v = (b64_value(text[i]) << 18) | (b64_value(text[i + 1]) << 12);
        if (rest == 3) v |= b64_value(text[i + 2]) << 6;
        out[o++] = static_cast<unsigned char>(v >> 16);
        if (rest == 3) out[o++] = static_cast<unsigned char>(v >> 8);
    }
    out[o] = 0;
    return o;
}
