/*
 * Takes SEI user data out of compressed video packets and keeps it until the frame with the same
 * time asks for it. decode() cuts a packet into units with split() and hands the first SEI unit to
 * decodeSei(), which copies its payloads into a SeiRecord and queues it; find() later removes the
 * record that fits a timestamp. Records are plain structs whose copies share the same malloc'd
 * buffers, so exactly one holder may free them: the queue until find() returns, then the caller
 * through freeRecord(). The queue is touched only under m_storeLock. setHevc() has to match the
 * stream before decode(), since it decides how unit types and header sizes are read.
 */
#include "seimeta.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zplayer_log.h"

namespace zplayer {

namespace {

const char* const kTag = "seimeta:";

// A user-data UUID whose payload is itself a list of typed sub-payloads; subPayloads caps how many
// of them decodeSei() takes.
struct KnownUuid {
    uint8_t bytes[16];
    int subPayloads;
};

const KnownUuid kUuids[] = {
    {{0x8f, 0x6a, 0x37, 0x7f, 0x3e, 0xe4, 0x43, 0xec, 0x8c, 0x2e, 0xd6, 0xb3, 0x48, 0x3c, 0xf8, 0x52}, 1},
    {{'P', 'o', 'w', 'e', 'r', 'I', 'n', 'f', 'o', ' ', 'i', 'L', 'i', 'v', 'e', ' '}, 1},
    {{0xfa, 0x32, 0x54, 0x3b, 0x35, 0x66, 0x47, 0xb1, 0xb8, 0x02, 0x27, 0xd2, 0x8f, 0x5b, 0x8c, 0xa1}, 100},
};

bool isStartCode4(const uint8_t* p, int left) { return left >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1; }
bool isStartCode3(const uint8_t* p, int left) { return left >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1; }

// A size coded as a run of 0xFF bytes ended by the first other byte; every
// read is bounded by len. false when the run reaches the end.
bool readCodedSize(const uint8_t* buf, int len, int& pos, int& size) {
    // Summed in 64 bits and clamped at the end, so a long run of 0xFF cannot overflow int. For
    // example FF FF 05 gives 255 + 255 + 5 = 515.
    int64_t sum = 0;
    while (pos < len) {
        uint8_t b = buf[pos++];
        sum += b;
        if (b != 0xFF) {
            size = sum > INT32_MAX ? INT32_MAX : static_cast<int>(sum);
            return true;
        }
    }
    return false;
}

// Resets count as well as the pointers, so a second call on the same record does nothing.
void freeEntries(SeiRecord& r) {
    for (int i = 0; i < r.count && i < SeiRecord::kMaxEntries; ++i) {
        std::free(r.entries[i].data);
        r.entries[i].data = nullptr;
    }
    r.count = 0;
}

// Appends a private copy of the bytes. False when the record already holds ten entries or memory
// runs out; decodeSei() then gives up the whole record.
bool addEntry(SeiRecord& r, int type, const uint8_t* src, int size) {
    if (r.count >= SeiRecord::kMaxEntries) return false;
    if (size < 0) size = 0;
    SeiEntry& e = r.entries[r.count];
    e.type = type;
    e.size = size;
    // At least one byte is requested because malloc(0) may return null, which the next check would
    // take for a failure.
    e.data = static_cast<uint8_t*>(std::malloc(size > 0 ? static_cast<size_t>(size) : 1));
    if (!e.data) return false;
    if (size > 0) std::memcpy(e.data, src, static_cast<size_t>(size));
    // Counted last, so a failed allocation leaves no half-filled entry for freeEntries() or a
    // reader to see.
    ++r.count;
    return true;
}

}  // namespace

seimeta::~seimeta() { clear(); }

// Fills nals with pointers into data, without copying, so they are valid only as long as the
// packet is. The first bytes choose the layout: start codes, or units with a 4-byte big-endian
// length in front. At most kMaxNals units are reported.
int seimeta::split(const uint8_t* data, int length, Nal* nals) {
    int count = 0;
    if (length < 5) return 0;
    // HEVC keeps the type in bits 1 to 6 of the first header byte, H.264 in the low five: 0x4E
    // gives 39 and 0x06 gives 6, the two SEI types decode() looks for.
    auto typeOf = [this](uint8_t header) { return m_hevc ? (header >> 1) & 0x3F : header & 0x1F; };
    if (isStartCode4(data, length) || isStartCode3(data, length)) {
        m_lengthPrefixed = false;
        int pos = 0;
        while (length - pos >= 5 && count < kMaxNals) {
            int sc = isStartCode4(data + pos, length - pos) ? 4 : 3;
            int hdr = pos + sc;
            int end = length;
            // The unit ends where the next 3- or 4-byte start code begins, or at the end of the
            // packet if none follows.
            for (int i = hdr; i + 3 <= length; ++i) {
                if (data[i] == 0 && data[i + 1] == 0 &&
                    (data[i + 2] == 1 || (i + 4 <= length && data[i + 2] == 0 && data[i + 3] == 1))) {
                    end = i;
                    break;
                }
            }
            nals[count++] = Nal{data + pos, end - pos, typeOf(data[hdr]), sc};
            pos = end;  // > pos: the header sits behind the start code
        }
    } else {
        m_lengthPrefixed = true;
        int pos = 0;
        while (length - pos > 4 && count < kMaxNals) {
            uint32_t l = (uint32_t(data[pos]) << 24) | (uint32_t(data[pos + 1]) << 16) |
                         (uint32_t(data[pos + 2]) << 8) | uint32_t(data[pos + 3]);
            // Bounded by the bytes left, not the packet length.
            if (static_cast<uint64_t>(l) + 4 > static_cast<uint64_t>(length - pos)) break;
            // Empty units are skipped but their four length bytes are still stepped over, so pos
            // always advances.
            if (l > 0) nals[count++] = Nal{data + pos, static_cast<int>(l) + 4, typeOf(data[pos + 4]), 4};
            pos += static_cast<int>(l) + 4;
        }
    }
    return count;
}

int seimeta::decode(const uint8_t* data, int length, int64_t pts) {
    {
        // The lock has its own scope because decodeSei() takes the same non-recursive mutex again.
        // A full store of 50 records is emptied at once, which bounds memory when nobody calls
        // find().
        std::lock_guard<std::mutex> lk(m_storeLock);
        if (m_records.size() > kMaxRecords - 1) {
            for (auto& r : m_records) freeEntries(r);
            m_records.clear();
        }
    }
    if (!data || length <= 0) return 0;
    Nal nals[kMaxNals];
    int n = split(data, length, nals);
    const int seiType = m_hevc ? 39 : 6;
    for (int i = 0; i < n; ++i) {
        if (nals[i].type == seiType) {
            decodeSei(nals[i], pts);
            break;
        }
    }
    return 0;
}

// Returns -1 and stores nothing when the unit is malformed or an entry cannot be added; decode()
// ignores the result. Only payload types 5 and 101 are kept, other messages are stepped over.
int seimeta::decodeSei(const Nal& nal, int64_t pts) {
    std::lock_guard<std::mutex> lk(m_storeLock);
    zplayer_log(ZPLAYER_LOG_LEVEL_DEBUG, "%s decode sei ts %lld \n", kTag, static_cast<long long>(pts));
    SeiRecord rec;
    rec.pts = pts;

    int sc = nal.prefix;
    if (nal.len <= sc) return -1;
    // Remove emulation prevention: 00 00 03 -> 00 00.
    std::vector<uint8_t> rbsp;
    rbsp.reserve(static_cast<size_t>(nal.len - sc));
    int zeros = 0;
    for (int i = sc; i < nal.len; ++i) {
        uint8_t b = nal.p[i];
        if (zeros >= 2 && b == 3) {
            // Counting restarts after a dropped byte, so in 00 00 03 03 only the first 03 goes and
            // the second stays as data.
            zeros = 0;
            continue;
        }
        zeros = (b == 0) ? zeros + 1 : 0;
        rbsp.push_back(b);
    }
    const uint8_t* r = rbsp.data();
    const int len = static_cast<int>(rbsp.size());

    // Skips the unit header: two bytes in HEVC, one in H.264.
    int p = m_hevc ? 2 : 1;
    while (p < len) {
        int type = r[p++];
        int size = 0;
        // The order of the tests matters: size is compared with len first, so start + size cannot
        // overflow even for a clamped size. At least one byte must follow the payload, and a
        // user-data payload must be longer than its 16-byte UUID, which keeps the memcmp below in
        // bounds.
        int start = 0;
        // A message that runs past the unit drops the whole SEI, entries taken so far included.
        if (!readCodedSize(r, len, p, size) || size >= len || (start = p) + size >= len ||
            ((type == 5 || type == 101) && size <= 16)) {
            freeEntries(rec);
            return -1;
        }
        int end = start + size;
        if (type == 5 || type == 101) {
            const KnownUuid* known = nullptr;
            for (const auto& u : kUuids)
                if (std::memcmp(r + start, u.bytes, 16) == 0) {
                    known = &u;
                    break;
                }
            if (!known) {
                // An unknown UUID is kept whole, UUID included, under type -1.
                if (!addEntry(rec, -1, r + start, size)) {
                    freeEntries(rec);
                    return -1;
                }
            } else {
                int q = start + 16;
                int taken = 0;
                while (q < end && taken < known->subPayloads) {
                    int subType = r[q++];
                    int subSize = 0;
                    if (!readCodedSize(r, len, q, subSize)) break;
                    int left = len - q;
                    if (subSize > left) {
                        // An oversized sub-payload is cut to what is left of the unit, less a
                        // closing 0x80 byte. With 11 bytes left and 0x80 last, 10 are copied; with
                        // none left the result is -1 and the loop ends.
                        subSize = left - (r[len - 1] == 0x80 ? 1 : 0);
                        if (subSize < 0) break;  // never a negative copy
                    }
                    if (!addEntry(rec, subType, r + q, subSize)) {
                        freeEntries(rec);
                        return -1;
                    }
                    ++taken;
                    q += subSize;
                }
            }
        }
        p = end;
        // A further message needs a type byte, a size byte and one byte after it. Going on with
        // less would fail the check above and throw away the entries already taken, for instance
        // when only the closing 0x80 remains.
        if (len - p < 3) break;
    }
    if (rec.count > 0) {
        zplayer_log(ZPLAYER_LOG_LEVEL_DEBUG, "%s save sei ts %lld count = %d\n", kTag, static_cast<long long>(pts),
                    rec.count);
        // The copy in the queue now owns the buffers, so rec must not be freed here.
        m_records.push_back(rec);
    }
    return 0;
}

// Two passes, so that an exact match anywhere in the queue wins over a near one stored earlier.
// The first pass also frees the records it meets that are more than 10 ms older than ts.
SeiRecord seimeta::find(int64_t ts) {
    std::lock_guard<std::mutex> lk(m_storeLock);
    zplayer_log(ZPLAYER_LOG_LEVEL_DEBUG, "%s find sei ts %lld \n", kTag, static_cast<long long>(ts));
    SeiRecord out;
    for (auto it = m_records.begin(); it != m_records.end();) {
        if (it->pts < ts - 10) {
            freeEntries(*it);
            it = m_records.erase(it);
        } else if (it->pts == ts) {
            out = *it;
            // Erasing does not free the entries, because SeiRecord has no destructor; out carries
            // them to the caller.
            m_records.erase(it);
            zplayer_log(ZPLAYER_LOG_LEVEL_DEBUG, "%s find exactly sei ts = %lld ,count = %d", kTag,
                        static_cast<long long>(ts), out.count);
            return out;
        } else {
            ++it;
        }
    }
    for (auto it = m_records.begin(); it != m_records.end(); ++it) {
        int64_t diff = it->pts - ts;
        // Takes the first record in storage order that is near enough, not the closest: for ts
        // 1000, a stored 992 wins over a later 1003.
        if (diff >= -10 && diff <= 10) {
            out = *it;
            m_records.erase(it);
            zplayer_log(ZPLAYER_LOG_LEVEL_DEBUG, "%s find not exactly sei ts = %lld ,count = %d", kTag,
                        static_cast<long long>(ts), out.count);
            return out;
        }
    }
    return out;
}

void seimeta::freeRecord(SeiRecord& record) {
    zplayer_log(ZPLAYER_LOG_LEVEL_DEBUG, "%s freesei count = %d,ts = %lld \n", kTag, record.count,
                static_cast<long long>(record.pts));
    freeEntries(record);
}

void seimeta::clear() {
    std::lock_guard<std::mutex> lk(m_storeLock);
    for (auto& r : m_records) freeEntries(r);
    m_records.clear();
}

size_t seimeta::storedCount() {
    std::lock_guard<std::mutex> lk(m_storeLock);
    return m_records.size();
}

}  // namespace zplayer
