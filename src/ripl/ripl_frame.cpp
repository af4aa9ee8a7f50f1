/*
 * Encodes and decodes the push protocol's frames, whose numbers are big-endian. Sending builds a
 * header, with a length-prefixed prop text where needed. Receiving is driven by the caller, who
 * reads wanted() bytes to write_ptr() and reports them to received(), until a status other than
 * MORE comes back; next() then prepares for another frame. A message frame's data is split into
 * items by walk_message_items, and each text is unpacked by decode_message_text.
 */
#include "ripl_frame.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "common/json/json_helpers.h"
#include "common/utils/text_utils.h"

namespace ripl_proto {

namespace {
// Indexed by operate number, so the order has to follow the protocol's values up to OP_LAST.
const char* const OPERATE_NAMES[] = {"ping",   "pong",     "bind",       "message", "message_ack",
                                     "unbind", "bind_ack", "unbind_ack", "kick"};
}

const char* operate_name(unsigned op) { return op <= OP_LAST ? OPERATE_NAMES[op] : "unknown"; }

// Operates below OP_BIND, ping and pong, consist of the 4-byte header alone.
bool operate_has_prop(unsigned op) { return op >= OP_BIND && op <= OP_LAST; }

bool operate_has_data(unsigned op) { return op == OP_MESSAGE; }

uint16_t read_be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

uint32_t read_be32(const uint8_t* p) {
    // Each byte is widened before the shift; as a plain int, a first byte of 0x80 or more would
    // overflow when moved up 24 bits.
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

uint64_t read_be64(const uint8_t* p) { return (static_cast<uint64_t>(read_be32(p)) << 32) | read_be32(p + 4); }

void append_be16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v & 0xff));
}

void append_be32(std::string& out, uint32_t v) {
    append_be16(out, static_cast<uint16_t>(v >> 16));
    append_be16(out, static_cast<uint16_t>(v & 0xffff));
}

// ---- prop text ------------------------------------------------------------

std::string build_prop(const prop_map& props) {
    std::string out;
    for (const auto& kv : props) {
        // The line break goes between pairs only, so two pairs give "a:1", a break and "b:2", with
        // none at the end.
        if (!out.empty()) out += '\n';
        out += kv.first;
        out += ':';
        out += kv.second;
    }
    return out;
}

prop_map parse_prop(const char* text, size_t length) {
    prop_map out;
    if (!text || length == 0) return out;
    const char* end = text + length;
    const char* line = text;
    while (line < end) {
        // The search is bounded by the length, since the text points into a received frame and
        // need not be terminated.
        const char* nl = static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
        const char* line_end = nl ? nl : end;
        if (line_end > line) {
            // The peer's text may hold zero bytes; they end the line's text.
            std::string one(line, static_cast<size_t>(line_end - line));
            std::vector<std::string> pieces;
            split(one.c_str(), ":", pieces);
            // A line that does not split into exactly two pieces is dropped. When a key comes
            // twice, the later value stays.
            if (pieces.size() == 2) out[pieces[0]] = pieces[1];
        }
        line = nl ? nl + 1 : end;
    }
    return out;
}

int64_t prop_int(const prop_map& props, const char* key, int64_t def) {
    auto it = props.find(key ? key : "");
    if (it == props.end()) return def;
    const char* s = it->second.c_str();
    char* stop = nullptr;
    errno = 0;
    // Base 0 accepts prefixes, so "0x10" is 16 and "010" is 8.
    long long v = std::strtoll(s, &stop, 0);
    // The whole value has to be a number in range: an empty text, "12a" or an overflow gives the
    // default. errno is cleared above because strtoll sets it only on failure.
    if (stop == s || *stop != '\0' || errno == ERANGE) return def;
    return v;
}

// ---- frames to send ---------------------------------------------------------

std::string build_frame(uint16_t operate) {
    std::string out;
    append_be16(out, PROTOCOL_VERSION);
    append_be16(out, operate);
    return out;
}

std::string build_prop_frame(uint16_t operate, const char* prop, size_t length) {
    if (!prop) length = 0;
    // The length field has 16 bits, so a longer prop is cut to 65535 bytes. A prop of 3 bytes
    // makes a frame of 4 + 2 + 3 = 9.
    if (length > 0xffff) length = 0xffff;
    std::string out = build_frame(operate);
    append_be16(out, static_cast<uint16_t>(length));
    if (length) out.append(prop, length);
    return out;
}

// ---- frame reader -------------------------------------------------------------

frame_reader::frame_reader(uint64_t max_frame, size_t initial_capacity) : max_frame_(max_frame) {
    // The header and prop length, 6 bytes together, are read before reserve is first called, so
    // the buffer has to hold them from the start.
    if (initial_capacity < 16) initial_capacity = 16;
    buf_.reset(new uint8_t[initial_capacity]);
    capacity_ = initial_capacity;
}

size_t frame_reader::wanted() const { return need_ > got_ ? static_cast<size_t>(need_ - got_) : 0; }

// Has to be fetched again for each read, since reserve may have moved the buffer.
uint8_t* frame_reader::write_ptr() { return buf_.get() + got_; }

void frame_reader::next() {
    phase_ = PHASE_HEADER;
    // Only the counters are reset; a buffer that has grown is kept for later frames.
    got_ = 0;
    need_ = 4;
    version_ = operate_ = prop_len_ = 0;
    data_len_ = frame_len_ = 0;
}

bool frame_reader::reserve(uint64_t size) {
    if (size <= capacity_) return true;
    if (size > SIZE_MAX) return false;
    if (on_grow) on_grow(capacity_, size);
    uint8_t* grown = new (std::nothrow) uint8_t[static_cast<size_t>(size)];
    if (!grown) return false;
    // The frame is kept in one piece from its header on, so the bytes already read have to move
    // along.
    if (got_) std::memcpy(grown, buf_.get(), static_cast<size_t>(got_));
    buf_.reset(grown);
    capacity_ = static_cast<size_t>(size);
    return true;
}

frame_reader::status_t frame_reader::received(size_t n) {
    if (n > wanted()) n = wanted();  // never past the current phase
    got_ += n;
    if (got_ < need_) return MORE;
    // A phase may complete without bytes (empty prop or data), so loop.
    for (;;) {
        status_t st = phase_done();
        // With an empty prop, 6 bytes are both read and needed, so the next phase runs at once
        // instead of asking for a read of 0 bytes.
        if (st != MORE || got_ < need_) return st;
    }
}

frame_reader::status_t frame_reader::phase_done() {
    // Every phase reads through this pointer before it calls reserve, which may free the buffer
    // behind it.
    const uint8_t* b = buf_.get();
    switch (phase_) {
        case PHASE_HEADER:
            version_ = read_be16(b);
            operate_ = read_be16(b + 2);
            frame_len_ = 4;
            if (version_ != PROTOCOL_VERSION) return BAD_VERSION;
            if (operate_ > OP_LAST) return BAD_OPERATE;
            if (over_limit(frame_len_)) return TOO_LONG;
            if (!operate_has_prop(operate_)) return FRAME;
            phase_ = PHASE_PROP_LEN;
            // need_ counts from the start of the frame, not of the phase. A message with a prop of
            // 3 and data of 20 bytes goes through 4, 6, 9, 13 and 33.
            need_ = 6;
            return MORE;
        case PHASE_PROP_LEN:
            prop_len_ = read_be16(b + 4);
            frame_len_ = 6 + static_cast<uint64_t>(prop_len_);
            // The prop counts against the limit before the buffer grows for
            // it, with the data length that a message frame still carries:
            // a frame of prop alone must not take 64 KiB past the limit.
            if (over_limit(frame_len_ + (operate_has_data(operate_) ? 4 : 0))) return TOO_LONG;
            // The data length that may follow is read into the same buffer.
            if (!reserve(frame_len_ + (operate_has_data(operate_) ? 4 : 0))) return NO_MEMORY;
            phase_ = PHASE_PROP;
            need_ = frame_len_;
            return MORE;
        case PHASE_PROP:
            if (!operate_has_data(operate_)) return FRAME;
            phase_ = PHASE_DATA_LEN;
            need_ = frame_len_ + 4;
            return MORE;
        case PHASE_DATA_LEN: {
            data_len_ = read_be32(b + 6 + prop_len_);
            // Added in 64 bits, so a data length near the 32-bit maximum cannot wrap and slip
            // under the limit.
            frame_len_ = 10 + static_cast<uint64_t>(prop_len_) + data_len_;
            if (over_limit(frame_len_)) return TOO_LONG;
            if (!reserve(frame_len_)) return NO_MEMORY;
            phase_ = PHASE_DATA;
            need_ = frame_len_;
            return MORE;
        }
        case PHASE_DATA:
            return FRAME;
    }
    return FRAME;
}

// ---- message data -------------------------------------------------------------

size_t walk_message_items(const uint8_t* data, uint64_t length,
                          const std::function<void(uint64_t id, const std::string& text)>& visit) {
    size_t count = 0;
    if (!data) return 0;
    uint64_t off = 0;
    // off never passes length, so the subtraction cannot wrap. Items with texts of 5 and 2 bytes
    // in 39 bytes move it from 0 to 21 to 39.
    while (length - off >= 16) {
        const uint8_t* head = data + off;
        uint64_t id = read_be64(head);
        // Each item has a 16-byte head: the id in bytes 0 to 7 and the text length in bytes 12 to
        // 15. Bytes 8 to 11 are not read.
        uint64_t text_len = read_be32(head + 12);
        // A text longer than what is left ends the walk; the items before it have already been
        // visited.
        if (text_len > length - off - 16) break;
        std::string text(reinterpret_cast<const char*>(head + 16), static_cast<size_t>(text_len));
        ++count;
        if (visit) visit(id, text);
        off += 16 + text_len;
    }
    return count;
}

decoded_message decode_message_text(const std::string& raw) {
    decoded_message out;
    out.text = raw;
    Json::Value root = json_parse(raw.c_str());
    // Text that is not a JSON object is passed on whole.
    if (!root.isObject()) return out;
    out.msgtype = json_get_int(root, "msgtype", 0);
    Json::Value transmission = json_get_member(root, "transmission");
    // Without a transmission member the raw JSON stays as the text. With one, its content replaces
    // it, or an empty text if content is missing.
    if (!transmission.isNull()) out.text = json_get_string(transmission, "content", "");
    return out;
}

}  // namespace ripl_proto
