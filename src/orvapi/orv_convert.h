// Converters from answer JSON to the library's C records. Each fails (false)
// only when the element is null or the record pointer is missing; members are
// read with the lenient getters, so a wrong member type gives the default.
#pragma once

#include <json/json.h>

#include "orvapi.h"

namespace orv {

bool orv_parse_user_data(const Json::Value& v, orv_user_data_t* out);
bool orv_parse_ent_data(const Json::Value& v, orv_ent_data_t* out);
bool orv_parse_ent_type_data(const Json::Value& v, orv_ent_type_data_t* out);
bool orv_parse_ent_scale_data(const Json::Value& v, orv_ent_scale_data_t* out);
bool orv_parse_ent_industry_data(const Json::Value& v, orv_ent_industry_data_t* out);
bool orv_parse_ent_area_data(const Json::Value& v, orv_ent_area_data_t* out);
bool orv_parse_app_data(const Json::Value& v, orv_app_data_t* out);
bool orv_parse_group_data(const Json::Value& v, orv_group_data_t* out);
bool orv_parse_device_data(const Json::Value& v, orv_device_data_t* out);
bool orv_parse_permission_data(const Json::Value& v, orv_permission_data_t* out);
bool orv_parse_permission_group_data(const Json::Value& v, orv_permission_group_data_t* out);
bool orv_parse_role_data(const Json::Value& v, orv_role_data_t* out);
bool orv_parse_order_data(const Json::Value& v, orv_order_data_t* out);
bool orv_parse_message_data(const Json::Value& v, orv_message_data_t* out);

// Depth-first release of library-made trees (children arrays only).
void release_industry(orv_ent_industry_data_t* node);
void release_area(orv_ent_area_data_t* node);
void release_group(orv_group_data_t* node);
void release_permission_node(orv_permission_data_t* node);

}  // namespace orv
