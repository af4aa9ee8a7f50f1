// Key delivery for encrypted HLS (METHOD=AES-128): the playlists name a key
// URI, and the key itself comes from the caller, not from that URI. The hook
// sits on a format context's io_open: it learns the key URIs from every
// playlist it sees and answers them with the caller's key, so the demuxer's
// own decryption does the rest. The key never reaches a log line.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

namespace zplayer {

class DecryptKeyIo {
public:
    DecryptKeyIo() = default;
    ~DecryptKeyIo();
    DecryptKeyIo(const DecryptKeyIo&) = delete;
    DecryptKeyIo& operator=(const DecryptKeyIo&) = delete;

    // Key text of 32 hex digits or of 16 bytes; false (key cleared) otherwise.
    bool setKey(const char* key);
    bool hasKey() const { return m_hasKey; }

    // Installs the hook on fmt before avformat_open_input; the object must
    // outlive fmt. Does nothing without a key.
    void attach(AVFormatContext* fmt);
    // Puts fmt's own openers back.
    void detach(AVFormatContext* fmt);
    using OpenFn = int (*)(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**);
    static OpenFn hookOpen() { return ioOpen; }

    // Playlist text parsing, exposed for tests: the absolute key URIs of the
    // AES-128 keys of a playlist fetched from base_url.
    static std::set<std::string> keyUris(const std::string& playlist, const std::string& base_url);
    static std::string resolveUrl(const std::string& base, const std::string& ref);

    bool knowsKeyUri(const std::string& url);

private:
    static int ioOpen(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options);
    static int ioClose(AVFormatContext* s, AVIOContext* pb);
    void learn(const std::string& playlist, const std::string& base_url);
    // Reads a playlist once through a connection of its own to learn its key
    // URIs; the demuxer then opens it as usual.
    void learnFrom(AVFormatContext* s, const char* url, int flags, AVDictionary** options);
    AVIOContext* memoryIo(std::string data);
    bool isOurs(AVIOContext* pb);

    uint8_t m_key[16] = {};
    bool m_hasKey = false;
    std::mutex m_lock;
    std::set<std::string> m_keyUris;
    std::set<AVIOContext*> m_ours;
    int (*m_defaultOpen)(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) = nullptr;
    int (*m_defaultClose)(AVFormatContext*, AVIOContext*) = nullptr;
};

// The same hook for callers that own no DecryptKeyIo (the live input): kept
// in ctx->opaque; removeKeyHook frees it (call it before freeing ctx).
void installKeyHook(AVFormatContext* ctx, const std::string& key);
void removeKeyHook(AVFormatContext* ctx);

}  // namespace zplayer
