// The push protocol's wire format: frames, prop texts and message items.
//
// Every length that comes from the peer is handled in 64-bit arithmetic: a
// data length near 2^32 plus the prop length must not wrap below the frame
// limit, and the buffer never grows by less than the frame needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace ripl_proto {

constexpr uint16_t PROTOCOL_VERSION = 5;

enum operate_t : uint16_t {
    OP_PING = 0,
    OP_PONG = 1,
    OP_BIND = 2,
    OP_MESSAGE = 3,
    OP_MESSAGE_ACK = 4,
    OP_UNBIND = 5,
    OP_BIND_ACK = 6,
    OP_UNBIND_ACK = 7,
    OP_KICK = 8,
    OP_LAST = OP_KICK,
};

// "ping", "pong", ... or "unknown".
const char* operate_name(unsigned op);
bool operate_has_prop(unsigned op);
bool operate_has_data(unsigned op);

// ---- prop text ------------------------------------------------------------

// Ordered by key bytes, which is the order in which the client writes them.
typedef std::map<std::string, std::string> prop_map;

// "key:value" lines joined by "\n", no line break after the last one.
std::string build_prop(const prop_map& props);
// Lines split at "\n" (empty ones skipped), each split at ":"; a line is kept
// only when it gives exactly two non-empty pieces. A later key wins.
prop_map parse_prop(const char* text, size_t length);
// Integer with base detection (decimal, 0x hexadecimal, leading-0 octal);
// `def` when the key is missing or its value is not wholly a number.
int64_t prop_int(const prop_map& props, const char* key, int64_t def);

// ---- frames to send ---------------------------------------------------------

// A frame of a kind without prop or data (ping): 4 bytes.
std::string build_frame(uint16_t operate);
// A frame of a prop-only kind (bind, message_ack); the prop must fit 16 bits
// (a longer one is cut at 65535 bytes).
std::string build_prop_frame(uint16_t operate, const char* prop, size_t length);

// ---- frame reader -------------------------------------------------------------

// Incremental reader of one frame at a time, fed straight from the socket:
// the caller receives into write_ptr() at most wanted() bytes, then reports
// the count to received(). Phases: header, prop length, prop, data length,
// data. The buffer starts at 8192 bytes, grows to a larger frame and never
// shrinks. Every kind of frame is held to the limit as soon as a length is
// known (header, prop length, data length), so the buffer never grows past it.
class frame_reader {
public:
    enum phase_t { PHASE_HEADER, PHASE_PROP_LEN, PHASE_PROP, PHASE_DATA_LEN, PHASE_DATA };
    enum status_t {
        MORE,         // the current frame needs more bytes
        FRAME,        // a frame is complete; read it, then call next()
        BAD_VERSION,  // the header's version is not 5
        BAD_OPERATE,  // the header's kind is above 8
        TOO_LONG,     // the frame is (or will be, by its lengths) longer than the limit
        NO_MEMORY,    // the buffer could not grow to the frame
    };

    static constexpr size_t INITIAL_CAPACITY = 8192;

    // max_frame: the longest frame accepted, 0 for no limit.
    explicit frame_reader(uint64_t max_frame, size_t initial_capacity = INITIAL_CAPACITY);

    // Bytes the current phase still wants (> 0 while status is MORE).
    size_t wanted() const;
    uint8_t* write_ptr();
    // n: bytes just written at write_ptr(), at most wanted().
    status_t received(size_t n);
    // Starts the next frame (after FRAME).
    void next();

    phase_t phase() const { return phase_; }
    uint16_t version() const { return version_; }
    uint16_t operate() const { return operate_; }
    uint16_t prop_length() const { return prop_len_; }
    const char* prop() const { return reinterpret_cast<const char*>(buf_.get() + 6); }
    uint64_t data_length() const { return data_len_; }
    const uint8_t* data() const { return buf_.get() + 10 + prop_len_; }
    // Header + prop length + prop + data length + data, as far as present.
    uint64_t frame_length() const { return frame_len_; }
    size_t capacity() const { return capacity_; }
    uint64_t max_frame() const { return max_frame_; }

    // Told before the buffer grows (from, to), e.g. for a log line.
    std::function<void(uint64_t, uint64_t)> on_grow;

private:
    status_t phase_done();
    bool reserve(uint64_t size);
    bool over_limit(uint64_t length) const { return max_frame_ != 0 && length > max_frame_; }

    uint64_t max_frame_;
    std::unique_ptr<uint8_t[]> buf_;
    size_t capacity_ = 0;
    phase_t phase_ = PHASE_HEADER;
    uint64_t got_ = 0;   // bytes of the current frame received
    uint64_t need_ = 4;  // frame offset at which the current phase ends
    uint16_t version_ = 0;
    uint16_t operate_ = 0;
    uint16_t prop_len_ = 0;
    uint64_t data_len_ = 0;
    uint64_t frame_len_ = 0;
};

// ---- message data -------------------------------------------------------------

// Walks the items of a message frame's data (id u64, reserved u32, length
// u32, text). An item whose head or text would run past the end stops the
// walk. Each text is handed over as its own NUL-terminated copy. Returns the
// number of items visited.
size_t walk_message_items(const uint8_t* data, uint64_t length,
                          const std::function<void(uint64_t id, const std::string& text)>& visit);

struct decoded_message {
    int msgtype = 0;
    std::string text;
};

// {"msgtype": n, "transmission": {"content": text}} gives n and the content;
// a JSON object without (or with a null) "transmission" gives its msgtype
// and the whole text; anything else gives 0 and the text as received.
decoded_message decode_message_text(const std::string& raw);

// Big-endian readers and writers.
uint16_t read_be16(const uint8_t* p);
uint32_t read_be32(const uint8_t* p);
uint64_t read_be64(const uint8_t* p);
void append_be16(std::string& out, uint16_t v);
void append_be32(std::string& out, uint32_t v);

}  // namespace ripl_proto
