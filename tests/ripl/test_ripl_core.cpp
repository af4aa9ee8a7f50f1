// The push protocol core: frame reader, prop text, message items, retry
// rules, configuration defaults, log masking and the socket layer.
#include <gtest/gtest.h>

#include "support/black_hole.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ripl_client.h"
#include "ripl_frame.h"
#include "ripl_log.h"
#include "ripl_socket.h"

using namespace ripl_proto;

namespace {

// The be16, be32 and be64 helpers return one number as wire bytes, most significant byte first, so
// the tests can join lengths and ids to text with plain string addition.
std::string be16(uint16_t v) {
    std::string s;
    append_be16(s, v);
    return s;
}
std::string be32(uint32_t v) {
    std::string s;
    append_be32(s, v);
    return s;
}
// Sends the high half first. The second cast keeps only the low 32 bits, so be64(1) is seven zero
// bytes and then 01.
std::string be64(uint64_t v) { return be32(static_cast<uint32_t>(v >> 32)) + be32(static_cast<uint32_t>(v)); }
// One message item: 8 bytes of id, 4 bytes that the walk callbacks are never given, 4 bytes of
// text length, then the text. The head is thus 16 bytes, the number the size sums in the tests
// below rely on.
std::string item(uint64_t id, const std::string& text) {
    return be64(id) + be32(0xdeadbeef) + be32(static_cast<uint32_t>(text.size())) + text;
}
// Builds a frame by hand so a test can also make a broken one. Kinds that carry no prop or no data
// leave out both the length and the bytes, so callers may pass both for any kind. A non-negative
// declared_data_len replaces the true data length in the header while the data itself stays as
// given. It is 64 bits wide so that 0xffffffff is still a positive number and not the -1 that
// means "use the real size".
std::string frame(uint16_t version, uint16_t op, const std::string& prop = "", const std::string& data = "",
                  int64_t declared_data_len = -1) {
    std::string f = be16(version) + be16(op);
    if (operate_has_prop(op)) f += be16(static_cast<uint16_t>(prop.size())) + prop;
    if (operate_has_data(op))
        f += be32(declared_data_len >= 0 ? static_cast<uint32_t>(declared_data_len)
                                         : static_cast<uint32_t>(data.size())) +
             data;
    return f;
}

// Where a feed ended: the last status and how many bytes the reader had taken by then. With no
// bytes to feed it stays at MORE and 0.
struct feed_result {
    frame_reader::status_t status = frame_reader::MORE;
    size_t consumed = 0;
};

// Feeds bytes in chunks of at most `chunk`, as a socket would deliver them,
// never more than the reader wants. Stops at the first non-MORE status.
feed_result feed(frame_reader& r, const std::string& bytes, size_t chunk = 1 << 20) {
    feed_result out;
    while (out.consumed < bytes.size()) {
        // The smallest of three bounds: what the reader asks for, the chunk size, and what is
        // left. Going over wanted() could write past the reader's buffer or take bytes of the next
        // frame.
        size_t n = std::min({r.wanted(), chunk, bytes.size() - out.consumed});
        // A reader that wants nothing would otherwise keep this loop turning forever.
        if (n == 0) break;
        std::memcpy(r.write_ptr(), bytes.data() + out.consumed, n);
        out.consumed += n;
        // The bytes must already be at write_ptr() when received() is told of them, since it
        // judges the frame from what is in the buffer.
        out.status = r.received(n);
        if (out.status != frame_reader::MORE) return out;
    }
    return out;
}

}  // namespace

// ---- frame reader ------------------------------------------------------------

TEST(RiplFrameReader, ReadsEveryKindWholeAndByteByByte) {
    // Two items of 16 + 7 and 16 + 1 bytes, 40 bytes of data in all.
    const std::string items = item(1, "{\"a\":1}") + item(2, "x");
    struct Case {
        const char* name;
        std::string bytes;
        uint16_t op;
        std::string prop;
        std::string data;
    } cases[] = {
        {"pong", frame(5, OP_PONG), OP_PONG, "", ""},
        {"ping", frame(5, OP_PING), OP_PING, "", ""},
        {"bind_ack", frame(5, OP_BIND_ACK, "id:k\nr:0"), OP_BIND_ACK, "id:k\nr:0", ""},
        {"kick, empty prop", frame(5, OP_KICK, ""), OP_KICK, "", ""},
        {"message", frame(5, OP_MESSAGE, "mid:9", items), OP_MESSAGE, "mid:9", items},
        {"message, empty prop and data", frame(5, OP_MESSAGE, "", ""), OP_MESSAGE, "", ""},
    };
    for (const auto& c : cases) {
        // Chunks of 1 and 3 bytes split the two-byte and four-byte fields across calls, so a
        // length has to be put together from several reads. The last size delivers as much as the
        // reader wants at once.
        for (size_t chunk : {size_t(1), size_t(3), size_t(1) << 20}) {
            SCOPED_TRACE(std::string(c.name) + " chunk " + std::to_string(chunk));
            frame_reader r(65536);
            feed_result fr = feed(r, c.bytes, chunk);
            ASSERT_EQ(fr.status, frame_reader::FRAME);
            EXPECT_EQ(fr.consumed, c.bytes.size()) << "a frame must end exactly at its last byte";
            EXPECT_EQ(r.operate(), c.op);
            EXPECT_EQ(r.frame_length(), c.bytes.size());
            EXPECT_EQ(std::string(r.prop(), r.prop_length()), c.prop);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data()), r.data_length()), c.data);
            // The next frame reads from the start again.
            r.next();
            // Uses the same reader again: next() must clear the state of the frame before, or this
            // pong would be read as its continuation.
            EXPECT_EQ(feed(r, frame(5, OP_PONG)).status, frame_reader::FRAME);
        }
    }
}

// Each case must fail with its own status, not merely fail. Where a huge data length is declared,
// no data follows it, so the refusal has to come from the length field alone; a reader that waited
// for the data would end at MORE. The small case counts 4 + 2 + 2 + 4 + 9 = 21 bytes against a
// limit of 20, and the long one 4 + 2 + 1 + 4 + 69989 = 70000.
TEST(RiplFrameReader, HostileHeadersAndLengthsEndTheSession) {
    struct Case {
        const char* name;
        uint64_t limit;
        std::string bytes;
        frame_reader::status_t status;
    } cases[] = {
        {"version 4", 65536, frame(4, OP_PONG), frame_reader::BAD_VERSION},
        {"version 0x0500 (little-endian 5)", 65536, std::string("\x05\x00\x00\x01", 4), frame_reader::BAD_VERSION},
        {"operate 9", 65536, frame(5, 9), frame_reader::BAD_OPERATE},
        {"operate 0xffff", 65536, frame(5, 0xffff), frame_reader::BAD_OPERATE},
        {"70000-byte frame over 65536", 65536, frame(5, OP_MESSAGE, "p", std::string(69989, 'a')),
         frame_reader::TOO_LONG},
        // 100 + 0xfffffff8 + 10 wraps to 102 in 32 bits: must still be refused.
        {"data length that wraps 32 bits", 65536, frame(5, OP_MESSAGE, std::string(100, 'p'), "", 0xfffffff8u),
         frame_reader::TOO_LONG},
        {"largest data length", 65536, frame(5, OP_MESSAGE, "", "", 0xffffffffu), frame_reader::TOO_LONG},
        {"one byte over a small limit", 20, frame(5, OP_MESSAGE, "ab", std::string(9, 'd')), frame_reader::TOO_LONG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        frame_reader r(c.limit);
        EXPECT_EQ(feed(r, c.bytes).status, c.status);
    }
    // Exactly at the limit is fine.
    frame_reader r(21);
    // The same 21-byte frame that a limit of 20 refused above, so the two together pin the
    // comparison to "greater than".
    EXPECT_EQ(feed(r, frame(5, OP_MESSAGE, "ab", std::string(9, 'd'))).status, frame_reader::FRAME);
}

// The limit holds for every kind of frame, counted as soon as a length is
// known: a frame of exactly the limit is read, one byte more is refused, and
// the buffer never grows past the limit while the refusal is found.
TEST(RiplFrameReader, EveryKindIsHeldToTheLimit) {
    const std::string prop = "id:key\nr:0";
    const std::string data = item(3, "{\"msgtype\":1}");
    // Kinds differ in which parts they carry, so the length differs too: 4 bytes for a bare
    // header, and 4 + 2 + 10 + 4 + 29 = 49 with both prop and data.
    for (uint16_t op = 0; op <= OP_LAST; ++op) {
        const std::string bytes = frame(5, op, prop, data);
        const uint64_t length = bytes.size();
        SCOPED_TRACE(std::string(operate_name(op)) + ", " + std::to_string(length) + " bytes");
        for (size_t chunk : {size_t(1), size_t(1) << 20}) {
            // The second argument is the starting capacity. With 16 bytes, the longer frames force
            // the buffer to grow, so growth and limit are tested together.
            frame_reader at(length, 16);
            EXPECT_EQ(feed(at, bytes, chunk).status, frame_reader::FRAME);
            EXPECT_EQ(at.frame_length(), length);

            // One byte less than the frame needs. For a bare 4-byte header the limit is 3, which
            // still counts as a limit; only 0 turns the check off.
            frame_reader over(length - 1, 16);
            uint64_t grown_to = 0;
            // Keeps the largest size the buffer was ever grown to. It stays 0 when the refusal
            // comes before any growth, and that passes the check below as well.
            over.on_grow = [&](uint64_t, uint64_t to) { grown_to = std::max(grown_to, to); };
            EXPECT_EQ(feed(over, bytes, chunk).status, frame_reader::TOO_LONG);
            EXPECT_LE(grown_to, length - 1);
            // The starting 16 bytes are allowed even when the limit is smaller, as with a limit of
            // 3; the limit binds growth, not the first allocation.
            EXPECT_LE(over.capacity(), std::max<uint64_t>(16, length - 1));
        }
    }

    // Frames that carry only a long prop, against the default limit: refused
    // from the prop length alone, before any of the prop is taken in.
    const std::string long_prop(65535, 'p');
    for (uint16_t op : {OP_BIND_ACK, OP_UNBIND_ACK, OP_KICK, OP_MESSAGE_ACK, OP_MESSAGE}) {
        SCOPED_TRACE(operate_name(op));
        frame_reader r(65536);
        bool grew = false;
        r.on_grow = [&](uint64_t, uint64_t) { grew = true; };
        const std::string bytes = frame(5, op, long_prop, "");
        const feed_result fr = feed(r, bytes);
        EXPECT_EQ(fr.status, frame_reader::TOO_LONG);
        // Two bytes of version, two of operate and two of prop length. The feed offers far more,
        // so this also shows that wanted() asks only up to the next length field.
        EXPECT_EQ(fr.consumed, 6u) << "refused at the prop length";
        EXPECT_FALSE(grew);
        EXPECT_EQ(r.capacity(), frame_reader::INITIAL_CAPACITY);
    }
    // A prop that fits with its message frame's data length still counts:
    // 6 + 4086 + 4 = 4096 is the limit exactly, one byte of prop more is over.
    frame_reader fits(4096);
    EXPECT_EQ(feed(fits, frame(5, OP_MESSAGE, std::string(4086, 'p'), "")).status, frame_reader::FRAME);
    frame_reader over(4096);
    EXPECT_EQ(feed(over, frame(5, OP_MESSAGE, std::string(4087, 'p'), "")).status, frame_reader::TOO_LONG);
}

TEST(RiplFrameReader, GrowsForALargerFrameAndNeverShrinks) {
    frame_reader r(65536);
    std::vector<std::pair<uint64_t, uint64_t>> grows;
    r.on_grow = [&](uint64_t from, uint64_t to) { grows.emplace_back(from, to); };
    // 4 + 2 + 5 + 4 bytes of framing and prop, a 16-byte item head and 9970 bytes of text make
    // 10001, more than the starting 8192.
    const std::string big = frame(5, OP_MESSAGE, "mid:1", item(7, std::string(9970, 'z')));
    ASSERT_EQ(big.size(), 10001u);
    ASSERT_EQ(feed(r, big, 4096).status, frame_reader::FRAME);
    // One growth, straight to the exact frame length. Growing in steps would call on_grow more
    // than once, and doubling would give 16384.
    ASSERT_EQ(grows.size(), 1u);
    EXPECT_EQ(grows[0].first, 8192u);
    EXPECT_EQ(grows[0].second, 10001u);
    size_t n = 0;
    // Walks the item after the growth to prove that bytes received before it were carried over to
    // the larger buffer.
    walk_message_items(r.data(), r.data_length(), [&](uint64_t id, const std::string& text) {
        EXPECT_EQ(id, 7u);
        EXPECT_EQ(text, std::string(9970, 'z'));
        ++n;
    });
    EXPECT_EQ(n, 1u);
    r.next();
    // A small frame after the large one: the capacity stays at 10001 and nothing is allocated
    // again.
    ASSERT_EQ(feed(r, frame(5, OP_MESSAGE, "", item(1, "s"))).status, frame_reader::FRAME);
    EXPECT_EQ(r.capacity(), 10001u);
    EXPECT_EQ(grows.size(), 1u);
}

TEST(RiplFrameReader, NoLimitTakesFramesPastTheDefault) {
    // A limit of 0 means no limit. The data is 16 + 70000 = 70016 bytes, which the 65536 used
    // elsewhere would refuse.
    frame_reader r(0);
    const std::string big = frame(5, OP_MESSAGE, "", item(1, std::string(70000, 'q')));
    EXPECT_EQ(feed(r, big, 8000).status, frame_reader::FRAME);
    EXPECT_EQ(r.data_length(), 70016u);
}

// Random and mutated frames in random chunk sizes: whatever the peer sends,
// the reader never reads or writes outside its buffer (AddressSanitizer
// watches), accepts only frames within the limit, and hands back exactly the
// frames that were sent whole.
TEST(RiplFrameReader, FuzzRandomAndMutatedFrames) {
    // The fixed seed makes every run draw the same numbers, so a failing iteration can be
    // repeated.
    std::mt19937 rng(20240611u);
    // Gives 0 to n - 1. n must not be 0, because the remainder would then divide by zero.
    auto rnd = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    auto random_text = [&](size_t len) {
        std::string s(len, '\0');
        for (auto& ch : s) ch = static_cast<char>(rnd(256));
        return s;
    };
    // Bounds the run on slow builds. The loop ends at 4000 iterations or after five seconds,
    // whichever comes first.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int frames_ok = 0, errors = 0;
    for (int iter = 0; iter < 4000 && std::chrono::steady_clock::now() < deadline; ++iter) {
        const uint64_t limit = std::vector<uint64_t>{65536, 1024, 64, 16}[rnd(4)];
        // A valid frame of a random kind.
        uint16_t op = static_cast<uint16_t>(rnd(9));
        // Three times in four a well-formed prop, otherwise up to 39 random bytes, which the frame
        // reader must carry unchanged because it does not look inside the prop.
        std::string prop = rnd(4) ? std::string("mid:") + std::to_string(rnd(1000)) : random_text(rnd(40));
        std::string data;
        for (uint32_t k = rnd(4); k > 0; --k) data += item(rng(), random_text(rnd(300)));
        std::string bytes = frame(5, op, prop, data);
        // Two in three frames are damaged; the rest stay valid and must be read back exactly.
        const bool mutated = rnd(3) != 0;
        if (mutated) {
            // Each kind of damage aims at a different check: the header fields, a frame that never
            // completes, pure noise, the length sum, and the item walk inside a frame that is
            // itself valid.
            switch (rnd(5)) {
                case 0:  // flip bytes anywhere, header included
                    for (uint32_t k = 1 + rnd(4); k > 0; --k)
                        bytes[rnd(static_cast<uint32_t>(bytes.size()))] = static_cast<char>(rnd(256));
                    break;
                case 1:  // cut short
                    bytes.resize(rnd(static_cast<uint32_t>(bytes.size())));
                    break;
                case 2:  // random bytes only
                    bytes = random_text(rnd(64));
                    break;
                case 3:  // huge declared lengths behind a valid header
                    bytes = frame(5, OP_MESSAGE, random_text(rnd(200)), "", 0xffffffffu - rnd(64));
                    break;
                default:  // item lengths that run past the frame
                    bytes = frame(5, OP_MESSAGE, "m:1",
                                  be64(rng()) + be32(0) + be32(0xffffffffu - rnd(16)) + random_text(rnd(20)));
                    break;
            }
        }
        // Starts with 16 to 79 bytes, so many frames need growth. It can be above the smallest
        // limit of 16, hence the max() in the capacity check.
        const size_t initial = 16 + rnd(64);
        frame_reader r(limit, initial);
        feed_result fr = feed(r, bytes, 1 + rnd(64));
        ASSERT_LE(r.capacity(), std::max<uint64_t>(initial, limit)) << "the buffer never grows past the limit";
        if (fr.status == frame_reader::FRAME) {
            ++frames_ok;
            ASSERT_LE(fr.consumed, bytes.size());
            ASSERT_TRUE(r.version() == 5 && r.operate() <= OP_LAST);
            ASSERT_LE(r.frame_length(), limit);
            if (operate_has_data(r.operate())) {
                // The 10 is version, operate and prop length at 2 bytes each plus 4 for the data
                // length. The sum also holds when the header was damaged but still accepted.
                ASSERT_EQ(r.frame_length(), 10u + r.prop_length() + r.data_length());
            }
            // The results are dropped on purpose. These calls run the item, prop and log code over
            // hostile bytes so that a read out of bounds shows up. Kinds without data or prop are
            // passed a length of 0.
            walk_message_items(r.data(), operate_has_data(r.operate()) ? r.data_length() : 0,
                               [&](uint64_t, const std::string& text) { decode_message_text(text); });
            parse_prop(r.prop(), operate_has_prop(r.operate()) ? r.prop_length() : 0);
            ripl_prop_for_log(r.prop(), operate_has_prop(r.operate()) ? r.prop_length() : 0);
            if (!mutated) {
                EXPECT_EQ(fr.consumed, bytes.size());
                if (operate_has_prop(op)) {
                    EXPECT_EQ(std::string(r.prop(), r.prop_length()), prop);
                }
            }
        } else if (fr.status != frame_reader::MORE) {
            ++errors;
        } else {
            // Stopping early with MORE would mean wanted() returned 0 in the middle of a frame,
            // which would stall a real receive loop.
            ASSERT_EQ(fr.consumed, bytes.size()) << "MORE only when the bytes ran out";
        }
        if (!mutated && bytes.size() <= limit) {
            EXPECT_EQ(fr.status, frame_reader::FRAME) << "a valid frame within the limit is read";
        }
    }
    // Guards against an empty success: if a change made nearly all frames fail, or none, the
    // checks inside the loop would hardly run.
    EXPECT_GT(frames_ok, 500);
    EXPECT_GT(errors, 100);
}

// ---- prop text and message items ---------------------------------------------

TEST(RiplProp, BuildsSortedAndParsesLeniently) {
    // Given out of order on purpose. The text must come out sorted by key, "t" before "ts", with a
    // newline between pairs and none at the end.
    prop_map p{{"u", "id@key"}, {"ts", "1"}, {"k", "0"}, {"t", "300"}};
    EXPECT_EQ(build_prop(p), "k:0\nt:300\nts:1\nu:id@key");

    struct Case {
        const char* text;
        prop_map expected;
    } cases[] = {
        {"id:abc\nr:0", {{"id", "abc"}, {"r", "0"}}},
        {"\n\nr:1\n\n", {{"r", "1"}}},
        {"a:1:2\nb:\n:c\nd:4", {{"d", "4"}}},  // a value holding ":" or empty pieces are dropped
        {"r:1\nr:2", {{"r", "2"}}},            // a later line wins
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_prop(c.text, std::strlen(c.text)), c.expected);
    }
    // The third argument of prop_int is the fallback for a missing or unreadable value. The prefix
    // picks the base, so "0x10" is 16 and "010" is 8, and the whole text must be a number: "1z"
    // gives the fallback, not 1.
    prop_map ints{{"d", "12"}, {"h", "0x10"}, {"o", "010"}, {"n", "-1"}, {"x", "abc"}, {"y", "1z"}};
    EXPECT_EQ(prop_int(ints, "d", -1), 12);
    EXPECT_EQ(prop_int(ints, "h", -1), 16);
    EXPECT_EQ(prop_int(ints, "o", -1), 8);
    // The fallback is 5 here so that a parsed -1 cannot be mistaken for it.
    EXPECT_EQ(prop_int(ints, "n", 5), -1);
    EXPECT_EQ(prop_int(ints, "x", -1), -1) << "a text that is no number must not read as 0 (success)";
    EXPECT_EQ(prop_int(ints, "y", -1), -1);
    EXPECT_EQ(prop_int(ints, "missing", 7), 7);
}

TEST(RiplMessageItems, WalkStopsAtAnItemThatRunsPastTheEnd) {
    // The second id has its top bit set, so it would come out changed if the id passed through a
    // signed or 32-bit type on the way.
    const std::string two = item(1, "first") + item(0xfffffffffffffff0ull, "second");
    std::vector<std::pair<uint64_t, std::string>> got;
    auto collect = [&](uint64_t id, const std::string& t) { got.emplace_back(id, t); };
    EXPECT_EQ(walk_message_items(reinterpret_cast<const uint8_t*>(two.data()), two.size(), collect), 2u);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].first, 0xfffffffffffffff0ull);
    EXPECT_EQ(got[1].second, "second");

    got.clear();
    // The second item claims 100 bytes while only 5 + 21 = 26 follow. The walk must stop there and
    // not search for the intact third item, since without a valid length its start is unknown.
    std::string bad = item(1, "ok") + be64(2) + be32(0) + be32(100) + "short" + item(3, "after");
    EXPECT_EQ(walk_message_items(reinterpret_cast<const uint8_t*>(bad.data()), bad.size(), collect), 1u);
    got.clear();
    // 15 zero bytes are one short of an item head, so the length field must not be read at all.
    std::string head_only = item(1, "ok") + std::string(15, '\0');
    EXPECT_EQ(walk_message_items(reinterpret_cast<const uint8_t*>(head_only.data()), head_only.size(), collect), 1u);
    // 16 + 0xffffffff wraps to 15 in 32 bits, which is less than the 17 bytes present. The bounds
    // check must not be fooled by that sum.
    std::string wrap = be64(1) + be32(0) + be32(0xffffffffu) + "x";
    EXPECT_EQ(walk_message_items(reinterpret_cast<const uint8_t*>(wrap.data()), wrap.size(), collect), 0u);
}

TEST(RiplMessageItems, DecodesTheMessageText) {
    // The rule behind the cases: the text is transmission.content when it is there, and otherwise
    // the raw input unchanged. Content that is a string is unescaped, and a number is written out
    // as text. msgtype may be a number or a numeric string, and is 0 when it is missing or the
    // input is not a JSON object.
    struct Case {
        std::string raw;
        int msgtype;
        std::string text;
    } cases[] = {
        {R"({"msgtype":3,"transmission":{"content":"{\"data\":\"x\"}"}})", 3, "{\"data\":\"x\"}"},
        {R"({"msgtype":2,"other":1})", 2, R"({"msgtype":2,"other":1})"},
        {R"({"msgtype":"7","transmission":null})", 7, R"({"msgtype":"7","transmission":null})"},
        {"not json", 0, "not json"},
        {"[1,2]", 0, "[1,2]"},
        {R"({"transmission":{"content":12}})", 0, "12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        decoded_message m = decode_message_text(c.raw);
        EXPECT_EQ(m.msgtype, c.msgtype);
        EXPECT_EQ(m.text, c.text);
    }
}

// ---- configuration, retries, log masking ---------------------------------------

TEST(RiplConfig, DefaultsAndRetryWaits) {
    // Starts from an all-zero struct, so zero in a field stands for "not set" and is replaced by
    // the default.
    ripl_config_t c{};
    ripl_apply_defaults(c);
    EXPECT_EQ(c.keep_alive_time, 300);
    EXPECT_EQ(c.kick, 0);
    EXPECT_EQ(c.max_receive_buffer_length, 65536);
    EXPECT_EQ(c.max_retry_count, 0);
    EXPECT_EQ(c.min_retry_time_interval, 5);
    EXPECT_EQ(c.max_retry_time_interval, 60);
    ripl_config_t d{};
    // -1 is the way to ask for no limit, since 0 already means "not set". It becomes 0, the value
    // frame_reader takes as unlimited. Other negative values, such as the -5 below, fall back to
    // 65536.
    d.max_receive_buffer_length = -1;
    d.max_retry_count = -3;
    ripl_apply_defaults(d);
    EXPECT_EQ(d.max_receive_buffer_length, 0);
    EXPECT_EQ(d.max_retry_count, 0);
    ripl_config_t e{};
    e.max_receive_buffer_length = -5;
    ripl_apply_defaults(e);
    EXPECT_EQ(e.max_receive_buffer_length, 65536);

    // 5..60 s: 5, 10, ... 55, then 60.
    std::vector<int64_t> waits;
    // The wait is the count times the minimum, capped at the maximum: 12 * 5 = 60 reaches the cap,
    // and 13 stays on it.
    for (int n = 1; n <= 13; ++n) waits.push_back(ripl_retry_wait_seconds(n, 5, 60));
    EXPECT_EQ(waits, (std::vector<int64_t>{5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 60}));
    // A maximum below the minimum gives the minimum every time.
    EXPECT_EQ(ripl_retry_wait_seconds(4, 10, 3), 10);
    // Huge counts do not overflow.
    EXPECT_EQ(ripl_retry_wait_seconds(2147483647, 5, 60), 60);
    // The count goes up by one until its product with the interval nears the top of a 32-bit int.
    // 2147483647 / 5 is 429496729, so 429496727 still gives 429496728, and that one starts over at
    // 0.
    EXPECT_EQ(ripl_next_retry_count(1, 5), 2);
    EXPECT_EQ(ripl_next_retry_count(2147483647 / 5 - 2, 5), 2147483647 / 5 - 1);
    EXPECT_EQ(ripl_next_retry_count(2147483647 / 5 - 1, 5), 0);
    // An interval of 0 cannot be used as a divisor for that bound, so here the count must simply
    // go up.
    EXPECT_EQ(ripl_next_retry_count(5, 0), 6);
}

TEST(RiplLog, SecretsAreMasked) {
    const std::string token = "at.9f8e7d6c5b4a39281706f5e4d3c2b1a0";
    const std::string masked = ripl_mask(token);
    // Everything after the first four characters must not appear in one piece. The length, 35,
    // must, so that two log lines can still be compared.
    EXPECT_EQ(masked.find(token.substr(4)), std::string::npos);
    EXPECT_NE(masked.find(std::to_string(token.size())), std::string::npos);
    // A short secret must not be shown whole just because there is little of it to hide.
    EXPECT_EQ(ripl_mask("shortkey").find("shortkey"), std::string::npos);
    EXPECT_EQ(ripl_mask(""), "");
    // The key stands both as the id value and after the "@" in the u value, so masking only one of
    // the two places would still print it.
    const std::string prop = "id:sim-push-key\nr:0\nu:" + token + "@sim-push-key";
    const std::string shown = ripl_prop_for_log(prop.data(), prop.size());
    EXPECT_EQ(shown.find("sim-push-key"), std::string::npos) << shown;
    EXPECT_EQ(shown.find(token), std::string::npos) << shown;
    // Newlines become commas to keep the prop on one log line, and a pair that holds no secret
    // stays readable.
    EXPECT_NE(shown.find(",r:0,"), std::string::npos) << shown;
    EXPECT_EQ(ripl_text_for_log("a\nb"), "a,b");
}

// ---- socket layer ------------------------------------------------------------------

namespace {

using orv_test::BlackHole;

}  // namespace

TEST(RiplSocket, ConnectToAHostThatNeverAnswersIsBounded) {
    BlackHole hole;
    std::atomic<bool> stop{false};
    int fd = ripl_net::create_tcp_socket();
    ASSERT_GE(fd, 0);
    int err = 0;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ripl_net::connect_with_timeout(fd, "127.0.0.1", hole.port, 600, stop, &err), -1);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(err, ETIMEDOUT);
    // The lower bound shows that the call really waited for its 600 ms and did not fail early for
    // another reason; the upper one leaves room for a busy machine.
    EXPECT_GE(ms, 550);
    EXPECT_LT(ms, 1500);
    ripl_net::close_socket(fd);

    // A stop request ends the wait within a step.
    fd = ripl_net::create_tcp_socket();
    // Sets the flag from another thread while the connect below is waiting. The variable is
    // captured by reference, so the thread must be joined before this test returns.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop = true;
    });
    t0 = std::chrono::steady_clock::now();
    // The timeout is 10 s but the call must be back within 700 ms, so it has to look at the flag
    // while it waits. EXPECT rather than ASSERT lets the code go on to the join; leaving with the
    // thread unjoined would end the process.
    EXPECT_EQ(ripl_net::connect_with_timeout(fd, "127.0.0.1", hole.port, 10000, stop, &err), -1);
    ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    stopper.join();
    EXPECT_EQ(err, ECANCELED);
    EXPECT_LT(ms, 700);
    ripl_net::close_socket(fd);
}

TEST(RiplSocket, BadAddressesAndRefusedConnects) {
    std::atomic<bool> stop{false};
    // Only a dotted IPv4 address and a port from 1 to 65535 are accepted. A name is not looked up.
    // Cut to 16 bits, port 70000 would become 4464 and reach the wrong service, so the range must
    // be checked before the conversion.
    struct Case {
        const char* ip;
        int port;
    } cases[] = {{"localhost", 80}, {"256.1.1.1", 80}, {"127.0.0.1", 0}, {"127.0.0.1", 70000}, {nullptr, 80}};
    for (const auto& c : cases) {
        int fd = ripl_net::create_tcp_socket();
        int err = 0;
        EXPECT_EQ(ripl_net::connect_with_timeout(fd, c.ip, c.port, 500, stop, &err), -1);
        EXPECT_EQ(err, EINVAL);
        ripl_net::close_socket(fd);
    }
    // A closed port refuses at once.
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    // The length goes in as the buffer size and comes back as the size written, so it must be set
    // before the call.
    socklen_t len = sizeof(a);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(probe);
    int fd = ripl_net::create_tcp_socket();
    int err = 0;
    EXPECT_EQ(ripl_net::connect_with_timeout(fd, "127.0.0.1", ntohs(a.sin_port), 5000, stop, &err), -1);
    // The refusal must be reported as itself, not as ETIMEDOUT after the 5 s have run out.
    EXPECT_EQ(err, ECONNREFUSED);
    ripl_net::close_socket(fd);
}

TEST(RiplSocket, SendToAClosedPeerFailsWithoutSigpipe) {
    // SIGPIPE at its default would end this process.
    struct sigaction old_action {};
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    // The previous action is saved and put back at the end, so the other tests in this process
    // keep the handling they had.
    sigaction(SIGPIPE, &dfl, &old_action);
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ::close(sv[1]);
    int err = 0;
    // The peer end is closed before anything is sent, so the very first send meets a broken
    // connection and the error is certain.
    const std::string ping = build_frame(OP_PING);
    EXPECT_FALSE(ripl_net::send_all(sv[0], ping.data(), ping.size(), &err));
    EXPECT_EQ(err, EPIPE);
    ::close(sv[0]);
    sigaction(SIGPIPE, &old_action, nullptr);
}

TEST(RiplSocket, ReadinessWorksForDescriptorsAbove1024) {
    // select() cannot watch these; poll() can.
    std::vector<int> fillers;
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // F_DUPFD returns the lowest free descriptor that is at least 1500, which gives a high number
    // without opening hundreds of files. It fails when the process limit is not above 1500, and
    // the test is then skipped.
    int high = ::fcntl(sv[0], F_DUPFD, 1500);
    if (high < 0) GTEST_SKIP() << "descriptor limit below 1500";
    int err = 0;
    // 0 means the 50 ms passed with nothing to read; 1, below, means data is waiting.
    EXPECT_EQ(ripl_net::wait_readable(high, 50, &err), 0);
    // The copy shares one open socket with sv[0], so a byte written to sv[1] arrives at the high
    // descriptor.
    ASSERT_EQ(::write(sv[1], "x", 1), 1);
    EXPECT_EQ(ripl_net::wait_readable(high, 200, &err), 1);
    char c = 0;
    bool would_block = false;
    EXPECT_EQ(ripl_net::receive_some(high, &c, 1, &would_block, &err), 1);
    // The only byte is gone, so this returns -1 with would_block set, which tells "nothing yet"
    // from a real error. The test never makes the pair non-blocking, so receive_some must not wait
    // here by itself.
    EXPECT_EQ(ripl_net::receive_some(high, &c, 1, &would_block, &err), -1);
    EXPECT_TRUE(would_block);
    ::close(high);
    ::close(sv[0]);
    ::close(sv[1]);
}
