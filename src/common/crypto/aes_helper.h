// AES over libcrypto and a Base64 codec on byte buffers.
//
// Two AES families:
//  - block functions (`aes128_*_raw`): AES-128/192/256 chosen by the key
//    length (16/24/32 bytes), zero padding; decryption removes nothing;
//  - cipher-context functions (`aes128_*_evp`): always AES-128 with the first
//    16 key bytes, PKCS#7 padding; CBC decryption leaves the padding in place,
//    ECB decryption checks and clears it.
// In CBC mode the first 16 key bytes are also the IV (the peers expect that).
// Every function reports failure as false; nothing logs and nothing throws.
#pragma once

#include <cstdint>
#include <string>

// Chaining mode; any other value makes a function fail.
enum aes_cipher_mode : int {
    AES_CIPHER_ECB = 0,
    AES_CIPHER_CBC = 1,
};

// Selects the family in the Base64 wrappers.
enum aes_api : int {
    AES_API_BLOCK = 0,    // aes128_*_raw
    AES_API_CONTEXT = 1,  // aes128_*_evp
};

// Ciphertext length of both families: len rounded down to 16, plus 16.
uint32_t padded_length(uint32_t len);

// Zero padding: 16 - (data_len % 16) zero bytes are appended, so out needs
// data_len + 16 - data_len % 16 bytes. key_len 16/24/32 selects the key size.
bool aes128_encrypt_raw(const char* key, uint32_t key_len, const unsigned char* data, uint32_t data_len,
                        unsigned char* out, uint32_t out_len, int mode);
// data_len must be a multiple of 16 and out_len >= data_len; padding stays.
bool aes128_decrypt_raw(const char* key, uint32_t key_len, const unsigned char* data, uint32_t data_len,
                        unsigned char* out, uint32_t out_len, int mode);

// AES-128, first 16 bytes of the key text (shorter keys fail), PKCS#7 padding.
// out_len must be at least padded_length(data_len).
bool aes128_encrypt_evp(const char* key, const unsigned char* data, uint32_t data_len, unsigned char* out,
                        uint32_t out_len, int mode);
// data_len must be a multiple of 16. CBC: all blocks decrypted, padding left
// in place (zero-padded and PKCS#7-padded input both pass). ECB: PKCS#7 is
// checked, and the bytes behind the plaintext are zeroed.
bool aes128_decrypt_evp(const char* key, const unsigned char* data, uint32_t data_len, unsigned char* out,
                        uint32_t out_len, int mode);

// Encrypts the text (up to its zero byte) and writes the Base64 of the
// ciphertext to out. api: AES_API_BLOCK (whole key text as key) or
// AES_API_CONTEXT. An empty text fails. out is untouched on failure.
bool aes128_encrypt_base64(const char* key, const char* plain, int api, int mode, std::string& out);
// Decodes the Base64 text, decrypts it and gives the plaintext up to its
// first zero byte (so zero padding goes). out is untouched on failure.
bool aes128_decrypt_base64(const char* key, const char* base64, int api, int mode, std::string& out);

// Bytes that base64_encode writes for n input bytes, terminator included.
uint32_t base64_encoded_length(uint32_t n);
// Standard alphabet with "=" padding, no line breaks; writes a terminating
// zero and returns the bytes written including it.
uint32_t base64_encode(char* out, const unsigned char* data, uint32_t n);
// (c + 3) / 4 * 3 + 1, c = number of leading alphabet characters of text.
uint32_t base64_decoded_length(const char* text);
// Decodes the leading alphabet characters (the first other character, "="
// included, ends the input), writes a zero behind the bytes and returns their
// number (terminator not counted).
uint32_t base64_decode(unsigned char* out, const char* text);
