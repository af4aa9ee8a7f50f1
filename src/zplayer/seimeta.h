// Store of per-frame SEI user data, keyed by presentation time.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

namespace zplayer {

struct SeiEntry {
    int32_t type = 0;  // -1: a whole user-data payload (UUID included); else the sub-payload's type byte
    int32_t size = 0;
    uint8_t* data = nullptr;  // owned copy
};

struct SeiRecord {
    static constexpr int kMaxEntries = 10;
    int64_t pts = 0;
    int32_t count = 0;
    SeiEntry entries[kMaxEntries];
};

class seimeta {
public:
    static constexpr int kMaxNals = 50;
    static constexpr size_t kMaxRecords = 50;

    seimeta() = default;
    ~seimeta();
    seimeta(const seimeta&) = delete;
    seimeta& operator=(const seimeta&) = delete;

    void setHevc(bool hevc) { m_hevc = hevc; }
    bool isHevc() const { return m_hevc; }

    // Splits the packet, decodes its first SEI unit and stores the payloads. Always 0.
    int decode(const uint8_t* data, int length, int64_t pts);
    // The record of this time (exact, else within 10 ms); count 0 when none.
    // The caller gives it to freeRecord when done.
    SeiRecord find(int64_t ts);
    static void freeRecord(SeiRecord& record);
    void clear();
    size_t storedCount();

private:
    struct Nal {
        const uint8_t* p;
        int len;  // start code or length field included
        int type;
        int prefix;  // start-code or length-field bytes
    };
    int split(const uint8_t* data, int length, Nal* nals);
    int decodeSei(const Nal& nal, int64_t pts);

    bool m_hevc = false;
    bool m_lengthPrefixed = false;
    std::mutex m_storeLock;
    std::deque<SeiRecord> m_records;
};

}  // namespace zplayer
