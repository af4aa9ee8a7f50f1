// The request facade: each platform request is a signal of this object,
// answered by the worker's `*_finished` signal of the same name.
#pragma once

#include <QObject>

#include <cstdint>
#include <string>

#include "orv/net/orv_worker.h"

// Callers emit a signal here and listen on worker() for the answer. The signals have no
// hand-written bodies: Qt's moc generates them, and the constructor's connections give them their
// effect. A new request therefore needs a signal here, a worker slot and a connect line.
class orv_api : public QObject {
    Q_OBJECT
public:
    // Created on first use, which must happen on the GUI thread: the facade
    // and its worker belong to the thread that creates them.
    static orv_api* instance();

    // An object built directly, and not through instance(), has a worker of its own, so its
    // answers reach only those who connected to that worker.
    orv_api();
    ~orv_api() override;

    // Borrowed: the facade keeps ownership, and the pointer is dead once the facade is destroyed.
    orv_worker* worker() const { return worker_; }

    // Drops the requests that have not started.
    void clear();
    // The worker's global_exception with these values (see orv_worker).
    void raise_global_exception(int err_no, const std::string& err_msg) {
        worker_->raise_global_exception(err_no, err_msg);
    }
    std::string get_device_token(const std::string& product_key, const std::string& device_name,
                                 const std::string& token);

signals:
    // Strings travel by value, so a queued delivery does not depend on the caller's buffers.
    // Queued delivery also needs the argument types known to Qt, which orv_register_meta_types
    // does for std::string and int64_t.
    void save_file(std::string file, std::string content);
    void download_file(std::string url, std::string path, std::string file, bool cache = true);
    // The facade hands `context` on as a bare pointer and neither reads nor frees it, so whatever
    // it points to stays the caller's concern.
    void cloud(void* context = nullptr);
    void feedback(std::string contact, std::string tag, std::string content, void* context = nullptr);
    void upload_log(std::string path, std::string uuid, void* context = nullptr);
    void upload_crash(std::string path, void* context = nullptr);
    void product_get_support_list(void* context = nullptr);

    void user_login(std::string qid, std::string q, std::string t);
    void user_logout();
    void user_get_list(int64_t ent_id, void* context = nullptr);
    void user_get_info(int64_t ent_id, std::string qid, void* context = nullptr);
    void ent_get_list(void* context = nullptr);
    void group_get_tree(int64_t ent_id, void* context = nullptr);
    void device_get_list(int64_t ent_id, int64_t group_id, int page, int size, void* context = nullptr);
    // The keyword stands between the two ids here, while device_get_list has them side by side,
    // where swapped ids would still compile.
    void device_search(int64_t ent_id, std::string keyword, int64_t group_id, int page, int size,
                       void* context = nullptr);
    // This request and the four after it, up to device_get_property_data, have no default for
    // `context`; pass nullptr when there is none.
    void device_get_auth_data(std::string product_key, std::string device_name, std::string token, void* context);
    void device_get_video_message(std::string product_key, std::string device_name, std::string token,
                                  int64_t start_time, int64_t end_time, std::string event_type, int type,
                                  void* context);
    void device_get_video_message_info(std::string product_key, std::string device_name, std::string token,
                                       std::string message_id, std::string extend, void* context);
    void device_get_video_play_url(std::string product_key, std::string device_name, std::string token, std::string url,
                                   void* context);
    void device_get_property_data(std::string product_key, std::string device_name, std::string token,
                                  std::string itmes, std::string type, int extend, void* context);
    void role_get_list(int64_t ent_id, void* context = nullptr);
    void product_get_event_type_list(std::string product_key, std::string token, void* context = nullptr);
    void message_get_message_category_list(int64_t ent_id, void* context = nullptr);
    // The flag comes before the context. A non-null pointer passed in its place would compile,
    // convert to true and leave the context null.
    void message_set_category_enable(int64_t ent_id, std::string category_id, bool enalbe, void* context = nullptr);
    void message_get_category_enable(int64_t ent_id, std::string category_id, void* context = nullptr);
    void message_get_message_list(int64_t ent_id, std::string category_id, int64_t ts, int sort, int size,
                                  void* context = nullptr);
    void message_delete_message_list(int64_t ent_id, std::string category_id, std::string msg_ids,
                                     void* context = nullptr);

private:
    // Set in the constructor and deleted in the destructor, so the methods use it without a null
    // check.
    orv_worker* worker_;
};
