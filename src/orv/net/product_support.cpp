/*
 * Turns the capabilities document into one fixed-size record per product key and puts the records
 * into the caller's map. The parser walks the members of the root object, reads plain values
 * through a settings reader that supplies defaults, and reads mode lists through helpers that skip
 * unusable entries. Channels must be read before the per-channel mode lists, because those are
 * attached to the channels by index.
 */
#include "orv/net/product_support.h"

#include <strings.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/json/json_helpers.h"
#include "common/json/json_settings.h"

namespace {

// Must not exceed the lengths of the clarity_modes and channels arrays in the records, since the
// loops write up to these limits.
const int kMaxModes = 16;
const int kMaxChannels = 3;

// One array entry as an integer; false for entries that carry no number.
bool entry_int(const Json::Value& v, int* out) {
    if (v.isBool()) {
        *out = v.asBool() ? 1 : 0;
    } else if (v.isInt64()) {
        // Clamped rather than cast, so 3000000000 becomes INT_MAX instead of wrapping to a
        // negative mode. Integers too large even for Int64 end up at INT_MAX in the next branch.
        const Json::Int64 n = v.asInt64();
        *out = n > INT_MAX ? INT_MAX : (n < INT_MIN ? INT_MIN : static_cast<int>(n));
    } else if (v.isUInt64()) {
        *out = INT_MAX;
    } else if (v.isDouble()) {
        const double d = v.asDouble();
        // NaN fails both range comparisons below and would reach the cast, which is undefined for
        // it.
        if (std::isnan(d)) return false;
        *out = d >= INT_MAX ? INT_MAX : (d <= INT_MIN ? INT_MIN : static_cast<int>(d));
    } else if (v.isString()) {
        const std::string s = v.asString();
        if (s.empty()) return false;
        *out = text_to_int(s.c_str(), 0);
    } else {
        return false;
    }
    return true;
}

// Fills at most kMaxModes entries; returns the number kept.
int read_modes(const Json::Value& array, int* modes) {
    int n = 0;
    for (Json::ArrayIndex i = 0; i < array.size() && n < kMaxModes; ++i) {
        int v;
        // A skipped entry takes no slot: 1, null, 3 is stored as 1, 3 with a count of 2.
        if (entry_int(array[i], &v)) modes[n++] = v;
    }
    return n;
}

// Gives a null value for anything but an object, because Json::Value::get may not be called on an
// array or a number.
Json::Value member(const Json::Value& v, const char* key) {
    return v.isObject() ? v.get(key, Json::Value()) : Json::Value();
}

}  // namespace

bool is_product_document(const std::string& text) { return json_parse(text.c_str()).isObject(); }

void parse_product_support(const std::string& text, product_support_map& map) {
    const Json::Value root = json_parse(text.c_str());
    if (!root.isObject()) return;
    // The file is kept on disk and read at every start: a value that cannot
    // be used takes its default (logged) and never stops the program.
    json_settings_reader reader("product capabilities");
    for (const std::string& key : root.getMemberNames()) {
        // One byte is needed for the terminator, so with the 32-byte field a key of 31 characters
        // is the longest kept.
        if (key.size() >= sizeof(orv_product_support_data_t::product_key)) continue;
        auto rec = std::make_shared<orv_product_support_data_t>();
        std::memset(rec.get(), 0, sizeof(*rec));
        std::memcpy(rec->product_key, key.data(), key.size());
        const Json::Value& p = root[key];

        std::snprintf(rec->product_name, sizeof(rec->product_name), "%s",
                      reader.get_string(p, key.c_str(), "product_name", "").c_str());
        rec->bitrate_type_count = reader.get_int(p, key.c_str(), "bitrate_type_count", 2);
        rec->ptz_capability = reader.get_int(p, key.c_str(), "ptz_capability", 0);

        const Json::Value modes = member(p, "clarity_modes");
        if (modes.isArray()) rec->clarity_mode_count = read_modes(modes, rec->clarity_modes);

        const Json::Value channels = member(p, "channel");
        int listed_channels = 0;
        if (channels.isArray()) {
            // Keeps the full number from the document, which the multi_clarity_mode check needs.
            // With 5 listed channels, channel_count is 3 but the data list must still have 5
            // entries.
            listed_channels = static_cast<int>(channels.size());
            rec->channel_count = listed_channels < kMaxChannels ? listed_channels : kMaxChannels;
            for (int i = 0; i < rec->channel_count; ++i) {
                const Json::Value& c = channels[static_cast<Json::ArrayIndex>(i)];
                rec->channels[i].index = reader.get_int(c, key.c_str(), "index", 0);
                rec->channels[i].lens_type = reader.get_int(c, key.c_str(), "lens_type", 0);
            }
        }

        const Json::Value multi = member(p, "multi_clarity_mode");
        if (multi.isArray() && listed_channels > 0 && multi.size() > 0) {
            const Json::Value data = member(multi[0], "data");
            // The per-channel list must describe every listed channel.
            if (data.isArray() && static_cast<int>(data.size()) == listed_channels) {
                for (Json::ArrayIndex i = 0; i < data.size(); ++i) {
                    const int index = reader.get_int(data[i], key.c_str(), "index", -1);
                    if (index == -1) continue;
                    for (int c = 0; c < rec->channel_count; ++c) {
                        // Matched by index, not by position, so the two lists may differ in order.
                        // An entry for a channel beyond the first three finds no match and is
                        // dropped.
                        if (rec->channels[c].index != index) continue;
                        const Json::Value clarity = member(data[i], "clarity");
                        if (clarity.isArray())
                            rec->channels[c].clarity_mode_count = read_modes(clarity, rec->channels[c].clarity_modes);
                        break;
                    }
                }
            }
        }

        rec->low_power_devices = reader.get_int(p, key.c_str(), "low_power_devices", 0);
        rec->cellular =
            strcasecmp(reader.get_string(p, key.c_str(), "connect_mode", "").c_str(), "Cellular") == 0 ? 1 : 0;
        // Replaces the pointer and not the old record's contents, so whoever still holds the
        // earlier record keeps it unchanged.
        map[key] = rec;
    }
}
