// Camera product capabilities: the record of one product and the parser of
// the capabilities document ("product.json" and the web host's copy share
// one format: an object whose members are named by product key).
#pragma once

#include <map>
#include <memory>
#include <string>

#include "orv/net/orv_data.h"

struct orv_product_channel_data_t {
    int index;
    int lens_type;
    int clarity_modes[16];
    int clarity_mode_count;
};

struct orv_product_support_data_t {
    char product_key[32];
    char product_name[256];
    int bitrate_type_count;
    int ptz_capability;
    int clarity_modes[16];
    int clarity_mode_count;
    orv_product_channel_data_t channels[3];
    int channel_count;
    int low_power_devices;
    int cellular;
};

ORV_DECLARE_TYPE_NAME(orv_product_support_data_t);

typedef std::map<std::string, std::shared_ptr<orv_product_support_data_t>> product_support_map;

// Parses one capabilities document into `map` (entries of the document
// replace those of the same key; others stay). A text that is not a JSON
// object leaves the map as it was. The record's fixed arrays bound what is
// kept: a product key that does not fit is skipped (a cut key would name
// another product), names are cut, and more than 16 modes or 3 channels are
// dropped. Mode entries that are not numbers are skipped.
void parse_product_support(const std::string& text, product_support_map& map);

// True when `text` is a JSON object: the only kind of answer that may
// replace the stored capabilities file.
bool is_product_document(const std::string& text);
