/*
 * Creates the worker and ties each request signal of the facade to the worker slot of the same
 * name, so that emitting a signal is all a caller does to start a request. Results do not come
 * back through this object but through the worker's own signals. Clearing and the device token
 * lookup skip the signals and call the worker directly.
 */
#include "orv/net/orv_api.h"

// The function-local static is built once, on the first call, and destroyed after main returns.
// Callers borrow the pointer and must not delete it.
orv_api* orv_api::instance() {
    static orv_api self;
    return &self;
}

// The worker gets no QObject parent, so the destructor has to delete it. The connections use Qt's
// default type: a slot runs at once when the signal is emitted on the worker object's thread, and
// is queued to that thread otherwise. The member-pointer form makes the compiler reject a signal
// whose arguments do not fit its slot, so both signatures must change together.
orv_api::orv_api() : worker_(new orv_worker()) {
    connect(this, &orv_api::save_file, worker_, &orv_worker::save_file);
    connect(this, &orv_api::download_file, worker_, &orv_worker::download_file);
    connect(this, &orv_api::cloud, worker_, &orv_worker::cloud);
    connect(this, &orv_api::feedback, worker_, &orv_worker::feedback);
    connect(this, &orv_api::upload_log, worker_, &orv_worker::upload_log);
    connect(this, &orv_api::upload_crash, worker_, &orv_worker::upload_crash);
    connect(this, &orv_api::product_get_support_list, worker_, &orv_worker::product_get_support_list);
    connect(this, &orv_api::user_login, worker_, &orv_worker::user_login);
    connect(this, &orv_api::user_logout, worker_, &orv_worker::user_logout);
    connect(this, &orv_api::user_get_list, worker_, &orv_worker::user_get_list);
    connect(this, &orv_api::user_get_info, worker_, &orv_worker::user_get_info);
    connect(this, &orv_api::ent_get_list, worker_, &orv_worker::ent_get_list);
    connect(this, &orv_api::group_get_tree, worker_, &orv_worker::group_get_tree);
    connect(this, &orv_api::device_get_list, worker_, &orv_worker::device_get_list);
    connect(this, &orv_api::device_search, worker_, &orv_worker::device_search);
    connect(this, &orv_api::device_get_auth_data, worker_, &orv_worker::device_get_auth_data);
    connect(this, &orv_api::device_get_video_message, worker_, &orv_worker::device_get_video_message);
    connect(this, &orv_api::device_get_video_message_info, worker_, &orv_worker::device_get_video_message_info);
    connect(this, &orv_api::device_get_video_play_url, worker_, &orv_worker::device_get_video_play_url);
    connect(this, &orv_api::device_get_property_data, worker_, &orv_worker::device_get_property_data);
    connect(this, &orv_api::role_get_list, worker_, &orv_worker::role_get_list);
    connect(this, &orv_api::product_get_event_type_list, worker_, &orv_worker::product_get_event_type_list);
    connect(this, &orv_api::message_get_message_category_list, worker_, &orv_worker::message_get_message_category_list);
    connect(this, &orv_api::message_set_category_enable, worker_, &orv_worker::message_set_category_enable);
    connect(this, &orv_api::message_get_category_enable, worker_, &orv_worker::message_get_category_enable);
    connect(this, &orv_api::message_get_message_list, worker_, &orv_worker::message_get_message_list);
    connect(this, &orv_api::message_delete_message_list, worker_, &orv_worker::message_delete_message_list);
}

orv_api::~orv_api() { delete worker_; }

void orv_api::clear() { worker_->clear(); }

std::string orv_api::get_device_token(const std::string& product_key, const std::string& device_name,
                                      const std::string& token) {
    // A plain call on the caller's thread, because the token is the return value and not a later
    // signal.
    return worker_->get_device_token(product_key, device_name, token);
}
