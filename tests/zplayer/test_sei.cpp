// SEI store: splitting, payload extraction, lookup by time, hostile input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "seimeta.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zplayer::seimeta;
using zplayer::SeiRecord;

// Matches neither of the two UUIDs below. A payload that starts with it is stored whole, UUID
// included, as one entry of type -1.
const Bytes kUnknownUuid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// Marks a payload whose rest is a list of sub-payloads, stored as one entry each.
const Bytes kMultiUuid = {0xfa, 0x32, 0x54, 0x3b, 0x35, 0x66, 0x47, 0xb1,
                          0xb8, 0x02, 0x27, 0xd2, 0x8f, 0x5b, 0x8c, 0xa1};
// Marks a payload from which one sub-payload is read; those after it are ignored.
const Bytes kSingleUuid = {0x8f, 0x6a, 0x37, 0x7f, 0x3e, 0xe4, 0x43, 0xec,
                           0x8c, 0x2e, 0xd6, 0xb3, 0x48, 0x3c, 0xf8, 0x52};

// SEI size coding: an 0xFF byte for each full 255, then the remainder. 300 becomes FF 2D and 255
// becomes FF 00, since the closing byte must be below 255.
void codedSize(Bytes& out, size_t n) {
    while (n >= 255) {
        out.push_back(0xFF);
        n -= 255;
    }
    out.push_back(static_cast<uint8_t>(n));
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// One SEI message (payload type, payload) as RBSP bytes after the NAL header.
Bytes message(int type, const Bytes& payload) {
    // The type takes a single byte here, which holds for types below 255; the tests use 1, 5 and
    // 101.
    Bytes out = {static_cast<uint8_t>(type)};
    codedSize(out, payload.size());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// One sub-payload: type byte, coded size, data. Type 2 with 21 22 gives 02 02 21 22.
Bytes subPayload(int type, const Bytes& data) {
    Bytes out = {static_cast<uint8_t>(type)};
    codedSize(out, data.size());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Adds the emulation prevention bytes of H.264 and HEVC: a 3 goes before a byte of 3 or less that
// follows two zeros, so the body cannot contain a start code. 00 00 01 becomes 00 00 03 01.
Bytes escape(const Bytes& rbsp) {
    Bytes out;
    int zeros = 0;
    for (uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            // The inserted 3 breaks the run of zeros. The current byte is counted afterwards, so
            // 00 00 00 07 becomes 00 00 03 00 07 with one zero counted after the 3.
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

// A NAL unit (header + escaped body + stop bit) behind a 4-byte start code.
Bytes annexB(const Bytes& body, bool hevc = false) {
    // HEVC has a two-byte header with the unit type shifted left by one, 39 giving 4E 01; H.264
    // has a single byte, type 6.
    Bytes rbsp = hevc ? Bytes{39 << 1, 1} : Bytes{6};
    rbsp.insert(rbsp.end(), body.begin(), body.end());
    rbsp.push_back(0x80);
    // The start code is added after escaping; passed through escape() it would turn into 00 00 03
    // 00 01 and mark nothing.
    Bytes out = {0, 0, 0, 1};
    Bytes esc = escape(rbsp);
    out.insert(out.end(), esc.begin(), esc.end());
    return out;
}

// A slice unit placed behind the SEI, so the SEI ends at a start code instead of at the packet's
// end. It has no zeros after its own start code.
const Bytes kSlice = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21, 0x10, 0x22};

// Replaces each start code with a 4-byte big-endian length: 00 00 00 01 06 05 becomes 00 00 00 02
// 06 05. The input must begin with a start code, as the first four bytes are skipped unread.
Bytes toLengthPrefixed(const Bytes& annex) {
    // Units split on 4-byte start codes only (the fixtures use no others).
    Bytes out;
    size_t i = 0;
    while (i + 4 <= annex.size()) {
        size_t j = i + 4;
        while (j + 4 <= annex.size() && !(annex[j] == 0 && annex[j + 1] == 0 && annex[j + 2] == 0 && annex[j + 3] == 1))
            ++j;
        // No further start code was found, so the last unit runs to the end of the packet.
        if (j + 4 > annex.size()) j = annex.size();
        uint32_t l = static_cast<uint32_t>(j - i - 4);
        out.insert(out.end(), {uint8_t(l >> 24), uint8_t(l >> 16), uint8_t(l >> 8), uint8_t(l)});
        out.insert(out.end(), annex.begin() + static_cast<long>(i + 4), annex.begin() + static_cast<long>(j));
        i = j;
    }
    return out;
}

// Decodes from an exactly sized heap copy so any over-read trips AddressSanitizer.
void feed(seimeta& s, const Bytes& b, int64_t pts) {
    std::unique_ptr<uint8_t[]> buf(new uint8_t[b.size() ? b.size() : 1]);
    if (!b.empty()) std::memcpy(buf.get(), b.data(), b.size());
    // An empty packet goes in as a null pointer with size 0. The result must be 0 for malformed
    // packets too, so rejection shows in what is stored and not in the return value.
    EXPECT_EQ(s.decode(b.empty() ? nullptr : buf.get(), static_cast<int>(b.size()), pts), 0);
}

struct Found {
    int count;
    std::vector<std::pair<int, Bytes>> entries;
};

// Copies the entries into vectors before freeRecord releases the record. This is not a plain read:
// find() also takes the record out of the store and drops older ones.
Found take(seimeta& s, int64_t ts) {
    SeiRecord r = s.find(ts);
    Found f{r.count, {}};
    for (int i = 0; i < r.count; ++i)
        f.entries.emplace_back(r.entries[i].type, Bytes(r.entries[i].data, r.entries[i].data + r.entries[i].size));
    seimeta::freeRecord(r);
    return f;
}

TEST(SeiTest, UnknownAndKnownUuidsInBothPacketForms) {
    Bytes unknownPayload = cat({kUnknownUuid, {0xAA, 0xBB, 0xCC}});
    // The 300-byte part needs a size of two bytes, FF 2D, so the long size form is covered as
    // well.
    Bytes multiPayload =
        cat({kMultiUuid, subPayload(1, {0x11}), subPayload(2, {0x21, 0x22}), subPayload(9, Bytes(300, 0x5A))});
    Bytes singlePayload = cat({kSingleUuid, subPayload(4, {1, 2, 3}), subPayload(5, {9})});
    // In the clamped case the message declares 20 bytes, 16 of UUID and 4 more: type 7, size 50,
    // A1 B2. Only two data bytes remain before the stop bit, so the entry is A1 B2.
    struct Case {
        const char* name;
        Bytes sei;
        bool hevc;
        std::vector<std::pair<int, Bytes>> expect;
    } cases[] = {
        {"unknown uuid", annexB(message(5, unknownPayload)), false, {{-1, unknownPayload}}},
        {"three sub-payloads",
         annexB(message(5, multiPayload)),
         false,
         {{1, {0x11}}, {2, {0x21, 0x22}}, {9, Bytes(300, 0x5A)}}},
        {"single-entry uuid reads one", annexB(message(5, singlePayload)), false, {{4, {1, 2, 3}}}},
        {"type 101, hevc", annexB(message(101, unknownPayload), true), true, {{-1, unknownPayload}}},
        {"oversized sub-payload clamped to the rest less the stop bit",
         annexB(cat({{5, 20}, kMultiUuid, {7, 50, 0xA1, 0xB2}})),
         false,
         {{7, {0xA1, 0xB2}}}},
        {"other types skipped",
         annexB(cat({message(1, {1, 2, 3, 4}), message(5, unknownPayload)})),
         false,
         {{-1, unknownPayload}}},
    };
    for (const auto& c : cases) {
        for (bool lengthPrefixed : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (lengthPrefixed ? " (length-prefixed)" : " (annex b)"));
            seimeta s;
            // Must come before the packet is decoded, because the codec decides the header length
            // and the SEI unit type.
            s.setHevc(c.hevc);
            // A parameter set goes in front and a slice behind, so the SEI has to be found in the
            // middle of the packet.
            Bytes pkt = cat(
                {c.hevc ? Bytes{0, 0, 0, 1, 0x40, 1, 0xC, 1} : Bytes{0, 0, 0, 1, 0x67, 0x42, 0, 0x1e}, c.sei, kSlice});
            if (lengthPrefixed) pkt = toLengthPrefixed(pkt);
            feed(s, pkt, 1000);
            Found f = take(s, 1000);
            EXPECT_EQ(f.count, static_cast<int>(c.expect.size()));
            EXPECT_EQ(f.entries, c.expect);
        }
    }
}

TEST(SeiTest, EmulationPreventionIsRemoved) {
    Bytes payload = cat({kUnknownUuid, {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x07}});
    Bytes pkt = annexB(message(5, payload));
    const Bytes escaped = {0, 0, 3};
    // Makes sure the packet really holds an inserted 3; without one the test would pass and prove
    // nothing.
    ASSERT_NE(std::search(pkt.begin(), pkt.end(), escaped.begin(), escaped.end()), pkt.end());
    seimeta s;
    feed(s, pkt, 5);
    Found f = take(s, 5);
    ASSERT_EQ(f.count, 1);
    // The message declares 16 + 7 = 23 bytes, counted before escaping, while 25 are in the packet.
    // Reading the size against escaped bytes would cut the payload short.
    EXPECT_EQ(f.entries[0].second, payload);
}

TEST(SeiTest, FindByTimeAndBoundedStore) {
    seimeta s;
    Bytes pkt = annexB(message(5, cat({kUnknownUuid, {1}})));
    feed(s, pkt, 100);
    feed(s, pkt, 200);
    feed(s, pkt, 300);
    // find() accepts a record up to 10 ms older than the time asked for. For 205 the window is 195
    // to 205, so 200 matches and is removed, leaving 300.
    EXPECT_EQ(take(s, 205).count, 1);  // 5 ms after: that record
    EXPECT_EQ(s.storedCount(), 1u);    // 100 was older than 195 and is gone
    EXPECT_EQ(take(s, 311).count, 0);  // 11 ms after: nothing, and the record is dropped
    EXPECT_EQ(s.storedCount(), 0u);

    feed(s, pkt, 400);
    feed(s, pkt, 410);
    Found f = take(s, 410);  // exact match wins over an earlier near one
    EXPECT_EQ(f.count, 1);
    // 400 is not older than 410 - 10, so it stays in the store while 410 is taken out.
    EXPECT_EQ(s.storedCount(), 1u);
    s.clear();

    for (int i = 0; i < 50; ++i) feed(s, pkt, i * 40);
    EXPECT_EQ(s.storedCount(), 50u);
    feed(s, pkt, 5000);  // at 50 pending records the store empties first
    EXPECT_EQ(s.storedCount(), 1u);
}

TEST(SeiTest, MalformedPayloadsStoreNothingAndReadNothingOutside) {
    // A record holds ten entries at most. Eleven sub-payloads make the whole payload invalid, so
    // nothing is stored rather than the first ten.
    Bytes elevenSubs = kMultiUuid;
    for (int i = 0; i < 11; ++i) elevenSubs = cat({elevenSubs, subPayload(i, {uint8_t(i)})});
    Bytes tenSubs = kMultiUuid;
    for (int i = 0; i < 10; ++i) tenSubs = cat({tenSubs, subPayload(i, {uint8_t(i)})});

    // Raw RBSP bodies (behind the SEI header) that declare more than they hold.
    Bytes sizePastEnd = {5, 40};
    // 40 bytes are declared, but the 16 of the UUID and the stop bit are what is there.
    sizePastEnd.insert(sizePastEnd.end(), kUnknownUuid.begin(), kUnknownUuid.end());
    // With the stop bit added by annexB the size reads 3 x 255 + 128 = 893, and no byte follows
    // it.
    Bytes ffRunToEnd = {5, 0xFF, 0xFF, 0xFF};
    Bytes missingUuid = message(5, {1, 2, 3, 4, 5, 6, 7, 8});  // 16 bytes or fewer
    Bytes uuidOnly = message(5, kUnknownUuid);
    // Sub-payload size larger than the rest; the rest is only the stop bit.
    Bytes subOversize = cat({{5, 17}, kMultiUuid, {3}});  // type 3, its size byte is the 0x80 stop bit

    // One bad message spoils its unit: where a good one comes first, the expected count is still
    // 0. In the length form a row may claim 9 bytes while 4 follow.
    struct Case {
        const char* name;
        Bytes packet;
        int expectCount;
    } cases[] = {
        {"declared size runs past the unit", annexB(sizePastEnd), 0},
        {"size run of 0xFF to the end", annexB(ffRunToEnd), 0},
        {"good message then one past the unit", annexB(cat({message(5, cat({kUnknownUuid, {1, 2}})), {5, 200, 1}})), 0},
        {"missing uuid", annexB(missingUuid), 0},
        {"uuid without data", annexB(uuidOnly), 0},
        {"eleven sub-payloads", annexB(message(5, elevenSubs)), 0},
        {"ten sub-payloads", annexB(message(5, tenSubs)), 10},
        {"clamped sub-payload never negative", annexB(subOversize), 0},
        {"header only", {0, 0, 0, 1, 6}, 0},
        {"start code only", {0, 0, 0, 1}, 0},
        {"ends with a 4-byte unit", cat({kSlice, {0, 0, 1, 6}}), 0},
        {"ends with start code and header", cat({kSlice, {0, 0, 0, 1, 6}}), 0},
        {"run of start codes", Bytes{0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 6, 0, 0, 1}, 0},
        {"length field beyond the packet", {0, 0, 0, 9, 6, 5, 1, 1}, 0},
        {"length field 0xFFFFFFFF", {0xFF, 0xFF, 0xFF, 0xFF, 6, 5, 1, 1, 1}, 0},
        {"length field zero", {0, 0, 0, 0, 0, 0, 0, 2, 6, 5}, 0},
        {"truncated sei in length form", {0, 0, 0, 3, 6, 5, 0x30, 0, 0}, 0},
        {"tiny", {0, 0, 1}, 0},
        {"empty", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seimeta s;
        feed(s, c.packet, 7);
        Found f = take(s, 7);
        EXPECT_EQ(f.count, c.expectCount);
    }
}

TEST(SeiTest, RandomMutationFuzz) {
    // Bounded random-mutation run over valid packets of both forms; with
    // AddressSanitizer any read outside the packet fails the run.
    std::vector<Bytes> seeds = {
        cat({annexB(message(5, cat({kMultiUuid, subPayload(1, {1, 2}), subPayload(2, Bytes(40, 7))}))), kSlice}),
        cat({annexB(message(5, cat({kUnknownUuid, Bytes(30, 0)}))), kSlice}),
        annexB(message(101, cat({kSingleUuid, subPayload(3, Bytes(260, 0xFF))}))),
    };
    // Adds the length-prefixed forms, where an edit can also damage a length field.
    seeds.push_back(toLengthPrefixed(seeds[0]));
    seeds.push_back(toLengthPrefixed(seeds[1]));
    // The fixed seed gives the same edits on each run, so a failure can be repeated.
    std::mt19937 rng(1234);
    // One store serves the whole run, so damage left by one packet can show up in a later one.
    seimeta s;
    size_t longest = 0;  // of the packets fed so far
    for (int iter = 0; iter < 20000; ++iter) {
        Bytes b = seeds[rng() % seeds.size()];
        int edits = 1 + static_cast<int>(rng() % 6);
        // An earlier edit may have emptied the packet, and rng() % 0 would be a division by zero.
        for (int e = 0; e < edits && !b.empty(); ++e) {
            size_t at = rng() % b.size();
            switch (rng() % 5) {
                case 0:
                    b[at] = static_cast<uint8_t>(rng());
                    break;
                case 1:
                    b[at] = 0xFF;
                    break;
                case 2:
                    b.resize(at);
                    break;  // truncate
                case 3:
                    b.insert(b.begin() + static_cast<long>(at), static_cast<uint8_t>(rng() % 4));
                    // Inserts values from 0 to 3, the bytes that start codes and emulation
                    // prevention are made of.
                    break;
                default:
                    b.erase(b.begin() + static_cast<long>(at));
                    break;
            }
        }
        // About a quarter of the packets are read as HEVC although the seeds have H.264 headers,
        // which covers a wrong codec setting.
        s.setHevc(rng() % 4 == 0);
        feed(s, b, iter);
        // A found record may stem from a packet up to 10 ms back, so entry sizes are compared with
        // the longest packet so far and not with the current one.
        longest = std::max(longest, b.size());
        ASSERT_LE(s.storedCount(), seimeta::kMaxRecords);
        if (iter % 7 == 0) {
            // What is found is this packet's, bounded by it, and readable to its end.
            SeiRecord r = s.find(iter);
            ASSERT_GE(r.count, 0);
            ASSERT_LE(r.count, SeiRecord::kMaxEntries);
            if (r.count > 0) {
                ASSERT_LE(r.pts, iter);
                ASSERT_GE(r.pts, iter - 10);
            }
            for (int i = 0; i < r.count; ++i) {
                const zplayer::SeiEntry& e = r.entries[i];
                ASSERT_TRUE(e.type == -1 || (e.type >= 0 && e.type <= 255)) << e.type;
                ASSERT_GE(e.size, 0);
                ASSERT_LE(static_cast<size_t>(e.size), longest);
                ASSERT_NE(e.data, nullptr);
                if (e.size > 0) {
                    // The volatile read keeps the compiler from dropping the access, so
                    // AddressSanitizer checks the entry's last byte.
                    volatile uint8_t last = e.data[e.size - 1];
                    (void)last;
                }
            }
            seimeta::freeRecord(r);
        }
    }
    // The store still reads a good packet afterwards.
    s.setHevc(false);
    // The loop ends at time 19999, far outside the 10 ms window, so none of its leftovers can
    // match here.
    feed(s, seeds[0], 1000000);
    Found f = take(s, 1000000);
    const std::vector<std::pair<int, Bytes>> want = {{1, {1, 2}}, {2, Bytes(40, 7)}};
    EXPECT_EQ(f.entries, want);
}

}  // namespace
