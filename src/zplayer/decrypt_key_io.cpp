/*
 * Supplies a key given by the application whenever FFmpeg opens a key address named in an HLS
 * playlist. installKeyHook() puts ioOpen() and ioClose() in place of the format context's own
 * callbacks. ioOpen() reads playlists ahead to learn their key addresses, answers those addresses
 * from memory and forwards other opens to the saved callback. The hook object hangs on the
 * context's opaque pointer until removeKeyHook() deletes it. m_lock guards the learned addresses
 * and the list of memory contexts.
 */
#include "decrypt_key_io.h"

#include <algorithm>
#include <cstring>
#include <sstream>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

namespace zplayer {

namespace {

// Playlists are small; anything larger is not one we decrypt.
constexpr size_t kMaxPlaylist = 4u << 20;

struct MemoryReader {
    std::string data;
    size_t pos = 0;
};

int memRead(void* opaque, uint8_t* buf, int size) {
    auto* r = static_cast<MemoryReader*>(opaque);
    // FFmpeg expects AVERROR_EOF at the end of the data, not a count of 0.
    if (r->pos >= r->data.size()) return AVERROR_EOF;
    size_t n = std::min(static_cast<size_t>(size), r->data.size() - r->pos);
    std::memcpy(buf, r->data.data() + r->pos, n);
    r->pos += n;
    return static_cast<int>(n);
}

int64_t memSeek(void* opaque, int64_t offset, int whence) {
    auto* r = static_cast<MemoryReader*>(opaque);
    whence &= ~AVSEEK_FORCE;
    // AVSEEK_SIZE only asks for the length and must not move the position. AVSEEK_FORCE is masked
    // out above because it can be combined with the other values.
    if (whence == AVSEEK_SIZE) return static_cast<int64_t>(r->data.size());
    int64_t base = whence == SEEK_CUR   ? static_cast<int64_t>(r->pos)
                   : whence == SEEK_END ? static_cast<int64_t>(r->data.size())
                                        : 0;
    int64_t target = base + offset;
    // The end itself is a valid target, where the next read reports end of file.
    if (target < 0 || target > static_cast<int64_t>(r->data.size())) return AVERROR(EINVAL);
    r->pos = static_cast<size_t>(target);
    return target;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string stripQuery(const std::string& url) {
    size_t q = url.find_first_of("?#");
    return q == std::string::npos ? url : url.substr(0, q);
}

// Ignores case and anything from the first ? or # on, so "a/LIST.M3U8?x=1" counts as a playlist.
bool looksLikePlaylistName(const char* url) {
    std::string path = stripQuery(url);
    auto endsWith = [&](const char* s) {
        size_t n = std::strlen(s);
        return path.size() >= n && strcasecmp(path.c_str() + path.size() - n, s) == 0;
    };
    return endsWith(".m3u8") || endsWith(".m3u");
}

// Reads a whole (small) resource; false when it is larger than the bound.
bool readAll(AVIOContext* pb, std::string& out) {
    uint8_t buf[16384];
    for (;;) {
        int n = avio_read(pb, buf, sizeof buf);
        // An error after some text has arrived still counts as success. learnFrom() passes in the
        // header it has already read, so a playlist that breaks off yields the keys received until
        // then.
        if (n <= 0) return n == AVERROR_EOF || n == 0 || !out.empty();
        out.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
        if (out.size() > kMaxPlaylist) return false;
    }
}

// After a redirect the protocol's "location" option holds the final address, and relative key
// addresses must be resolved against that one. The requested url serves where the option is
// missing or empty.
std::string locationOf(AVIOContext* pb, const char* url) {
    uint8_t* loc = nullptr;
    std::string base = url;
    if (av_opt_get(pb, "location", AV_OPT_SEARCH_CHILDREN, &loc) >= 0 && loc && *loc)
        base = reinterpret_cast<char*>(loc);
    av_free(loc);
    return base;
}

}  // namespace

DecryptKeyIo::~DecryptKeyIo() { std::memset(m_key, 0, sizeof m_key); }

// Takes 32 hex digits or 16 raw characters; the length alone decides, so 16 hex digits are used as
// raw bytes. The old key is cleared first and m_hasKey is set last, which leaves no key at all
// after a failure.
bool DecryptKeyIo::setKey(const char* key) {
    std::memset(m_key, 0, sizeof m_key);
    m_hasKey = false;
    if (!key) return false;
    size_t len = std::strlen(key);
    if (len == 32) {
        for (int i = 0; i < 16; ++i) {
            int hi = hexValue(key[2 * i]), lo = hexValue(key[2 * i + 1]);
            if (hi < 0 || lo < 0) {
                std::memset(m_key, 0, sizeof m_key);
                return false;
            }
            // Two digits make one byte: "a5" gives 10 << 4 | 5 = 165.
            m_key[i] = static_cast<uint8_t>(hi << 4 | lo);
        }
    } else if (len == 16) {
        std::memcpy(m_key, key, 16);
    } else {
        return false;
    }
    m_hasKey = true;
    return true;
}

std::string DecryptKeyIo::resolveUrl(const std::string& base, const std::string& ref) {
    if (ref.find("://") != std::string::npos) return ref;
    size_t scheme = base.find("://");
    // Tested before the single slash, which would match as well. Such a reference brings its own
    // host and takes only the scheme with its colon from the base.
    if (ref.compare(0, 2, "//") == 0) return scheme == std::string::npos ? ref : base.substr(0, scheme + 1) + ref;
    if (!ref.empty() && ref[0] == '/') {
        if (scheme == std::string::npos) return ref;
        // Skips the three characters of "://", so the slash found is the one that ends the host.
        size_t pathStart = base.find('/', scheme + 3);
        return (pathStart == std::string::npos ? base : base.substr(0, pathStart)) + ref;
    }
    // The query goes first, since it may contain slashes: base "a/b/list.m3u8?p=c/d" with "k.bin"
    // gives "a/b/k.bin".
    std::string dir = stripQuery(base);
    size_t slash = dir.rfind('/');
    size_t minSlash = scheme == std::string::npos ? 0 : scheme + 3;
    if (slash == std::string::npos || (scheme != std::string::npos && slash < minSlash)) return dir + "/" + ref;
    return dir.substr(0, slash + 1) + ref;
}

// Walks the attribute list of each key tag as name=value pairs. From METHOD=AES-128,URI="k?a=1,2"
// it takes the method up to the comma and the URI up to the closing quote, so commas and equal
// signs inside quotes do no harm. Only AES-128 tags with a URI count, and repeated addresses
// collapse in the set.
std::set<std::string> DecryptKeyIo::keyUris(const std::string& playlist, const std::string& base_url) {
    std::set<std::string> out;
    std::istringstream in(playlist);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        static const char kTag[] = "#EXT-X-KEY:";
        if (line.compare(0, sizeof kTag - 1, kTag) != 0) continue;
        std::string method, uri;
        size_t i = sizeof kTag - 1;
        while (i < line.size()) {
            size_t eq = line.find('=', i);
            if (eq == std::string::npos) break;
            std::string name = line.substr(i, eq - i);
            name.erase(0, name.find_first_not_of(" \t"));
            std::string value;
            size_t j = eq + 1;
            if (j < line.size() && line[j] == '"') {
                size_t close = line.find('"', j + 1);
                // A missing closing quote makes the rest of the line the value; the comma search
                // then finds nothing and ends the loop.
                if (close == std::string::npos) close = line.size();
                value = line.substr(j + 1, close - j - 1);
                j = close + 1;
            } else {
                size_t comma = line.find(',', j);
                if (comma == std::string::npos) comma = line.size();
                value = line.substr(j, comma - j);
                j = comma;
            }
            if (name == "METHOD") method = value;
            if (name == "URI") uri = value;
            size_t comma = line.find(',', j);
            if (comma == std::string::npos) break;
            i = comma + 1;
        }
        if (method == "AES-128" && !uri.empty()) out.insert(resolveUrl(base_url, uri));
    }
    return out;
}

void DecryptKeyIo::learn(const std::string& playlist, const std::string& base_url) {
    // Parsing needs no shared state, so the lock is held only for the merge. Addresses from
    // earlier playlists stay known.
    std::set<std::string> uris = keyUris(playlist, base_url);
    std::lock_guard<std::mutex> lk(m_lock);
    m_keyUris.insert(uris.begin(), uris.end());
}

bool DecryptKeyIo::knowsKeyUri(const std::string& url) {
    std::lock_guard<std::mutex> lk(m_lock);
    if (m_keyUris.count(url)) return true;
    // Falls back to comparing without the query, so a key learned as "k.bin?t=1" is also
    // recognised when requested as "k.bin?t=2".
    std::string bare = stripQuery(url);
    for (const auto& k : m_keyUris)
        if (stripQuery(k) == bare) return true;
    return false;
}

// The returned context owns the reader through its opaque pointer. It is entered in m_ours so that
// ioClose() can tell it from contexts opened by the default callback.
AVIOContext* DecryptKeyIo::memoryIo(std::string data) {
    auto* reader = new MemoryReader{std::move(data), 0};
    const int bufSize = 4096;
    auto* buf = static_cast<uint8_t*>(av_malloc(bufSize));
    AVIOContext* pb = buf ? avio_alloc_context(buf, bufSize, 0, reader, memRead, nullptr, memSeek) : nullptr;
    if (!pb) {
        // A failed avio_alloc_context() leaves the buffer with the caller, so both parts are freed
        // here.
        av_free(buf);
        delete reader;
        return nullptr;
    }
    pb->seekable = AVIO_SEEKABLE_NORMAL;
    std::lock_guard<std::mutex> lk(m_lock);
    m_ours.insert(pb);
    return pb;
}

bool DecryptKeyIo::isOurs(AVIOContext* pb) {
    std::lock_guard<std::mutex> lk(m_lock);
    // Also removes the entry, so it is true only once per context. A stale entry could match a
    // later context allocated at the same address.
    return m_ours.erase(pb) != 0;
}

void DecryptKeyIo::attach(AVFormatContext* fmt) {
    if (!m_hasKey || !fmt) return;
    // Attaching again must not save ioOpen() as the default callback, or forwarding would call
    // itself without end.
    if (fmt->io_open != ioOpen) {
        m_defaultOpen = fmt->io_open;
        m_defaultClose = fmt->io_close2;
    }
    fmt->opaque = this;
    fmt->io_open = ioOpen;
    fmt->io_close2 = ioClose;
}

void DecryptKeyIo::detach(AVFormatContext* fmt) {
    if (!fmt || fmt->io_open != ioOpen) return;
    fmt->io_open = m_defaultOpen;
    fmt->io_close2 = m_defaultClose;
    fmt->opaque = nullptr;
}

void DecryptKeyIo::learnFrom(AVFormatContext* s, const char* url, int flags, AVDictionary** options) {
    AVDictionary* copy = nullptr;
    // Opening a resource may consume entries of the dictionary, so this extra read works on a copy
    // and leaves the options intact for the real open.
    if (options) av_dict_copy(&copy, *options, 0);
    AVIOContext* pb = nullptr;
    // Failures are ignored here, because ioOpen() opens the address again and returns that result.
    if (m_defaultOpen(s, &pb, url, flags, &copy) >= 0) {
        uint8_t head[7];
        if (avio_read(pb, head, sizeof head) == sizeof head && std::memcmp(head, "#EXTM3U", 7) == 0) {
            // These seven bytes have left the stream already, so the text starts with them and the
            // rest is appended.
            std::string text(reinterpret_cast<char*>(head), sizeof head);
            if (readAll(pb, text)) learn(text, locationOf(pb, url));
        }
        m_defaultClose(s, pb);
    }
    av_dict_free(&copy);
}

int DecryptKeyIo::ioOpen(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options) {
    auto* self = static_cast<DecryptKeyIo*>(s->opaque);
    // Writes and missing addresses go straight to the default callback, as does everything while
    // no key is set.
    if (!self->m_hasKey || (flags & AVIO_FLAG_WRITE) || !url) return self->m_defaultOpen(s, pb, url, flags, options);
    // Checked before anything is opened, so a known key address is never requested from its
    // server.
    if (self->knowsKeyUri(url)) {
        *pb = self->memoryIo(std::string(reinterpret_cast<const char*>(self->m_key), sizeof self->m_key));
        return *pb ? 0 : AVERROR(ENOMEM);
    }
    // The top input (whatever its name) and every playlist: learn their keys
    // first. Segments pass untouched.
    if (pb == &s->pb || looksLikePlaylistName(url)) self->learnFrom(s, url, flags, options);
    return self->m_defaultOpen(s, pb, url, flags, options);
}

int DecryptKeyIo::ioClose(AVFormatContext* s, AVIOContext* pb) {
    auto* self = static_cast<DecryptKeyIo*>(s->opaque);
    if (!pb) return 0;
    if (self->isOurs(pb)) {
        auto* reader = static_cast<MemoryReader*>(pb->opaque);
        if (reader) std::fill(reader->data.begin(), reader->data.end(), '\0');
        delete reader;
        // avio_context_free() does not free the buffer, so it goes first. It is taken from the
        // context because FFmpeg may have replaced the one allocated in memoryIo().
        av_freep(&pb->buffer);
        avio_context_free(&pb);
        return 0;
    }
    return self->m_defaultClose ? self->m_defaultClose(s, pb) : 0;
}

// A key that setKey() rejects leaves the context unchanged. Otherwise the new object belongs to
// the context and must be taken back with removeKeyHook() while the context still exists.
void installKeyHook(AVFormatContext* ctx, const std::string& key) {
    if (!ctx) return;
    auto* io = new DecryptKeyIo;
    if (!io->setKey(key.c_str())) {
        delete io;
        return;
    }
    io->attach(ctx);
}

void removeKeyHook(AVFormatContext* ctx) {
    // The opaque pointer may be cast only if the hook is installed; on another context it could
    // hold anything.
    if (!ctx || ctx->io_open != DecryptKeyIo::hookOpen()) return;
    auto* io = static_cast<DecryptKeyIo*>(ctx->opaque);
    io->detach(ctx);
    delete io;
}

}  // namespace zplayer
