// Runs every platform request on a thread pool and answers with a queued
// `*_finished` signal carrying an orv_data envelope.
//
// Each slot copies its arguments into a task and returns at once; the task's
// `<request>_thread` body calls the library, builds the envelope, writes one
// log line and emits. Receivers match answers by the echoed arguments and
// the context value, never by order. Signal parameter types are spelled out
// (no typedefs): queued calls find their meta-types by that text.
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orv/net/orv_data.h"
#include "orv/net/product_support.h"

class qt_thread_pool;

// Signature of a feedback form: MD5 (32 lower-case hex digits) of the
// channel id, the signing secret and the time text joined; "" when one is
// empty.
std::string feedback_sign(const std::string& channel_id, const std::string& secret, const std::string& time_text);

// What the file and web tasks read from the program's settings, asked for
// afresh by each task.
struct orv_worker_settings_t {
    // The platform's own hosts: downloads send the session cookies only to
    // their https addresses. The web host also serves the cloud document and
    // the product capabilities file.
    std::string api_host;
    std::string web_host;
    std::string account_web_host;
    // Folder of the capabilities file and the log archive.
    std::string app_data_path;
    // Feedback service and the form's signing values.
    std::string feedback_url;
    std::string feedback_channel_id;
    std::string feedback_secret;
};

// The signed-in account's session texts, for the cookies of downloads and
// the feedback form; all empty when nobody is signed in.
struct orv_worker_session_t {
    std::string qid;
    std::string q;
    std::string t;
    std::string access_token;
};

// True for the error numbers with which the platform ends the sign-in
// (expired, or signed in on another terminal): retrying cannot help, and the
// worker raises global_exception for them.
inline bool is_session_ending(int err_no) {
    return err_no == ORV_KAVRO_ACCOUNT_EXPIRED || err_no == ORV_ACCOUNT_EXPIRED || err_no == ORV_MULTI_TERMINAL_LOGIN;
}

class orv_worker : public QObject {
    Q_OBJECT
public:
    orv_worker();
    ~orv_worker() override;

    // Drops the tasks that have not started; they never answer.
    void clear();

    // Ends the sign-in from outside a request (the web pages' log-out):
    // raises global_exception with these values, as a request would.
    void raise_global_exception(int err_no, const std::string& err_msg);

    // The device's token: `token` itself when not empty, else the one cached
    // for today (per enterprise and device), else fetched with a device-info
    // request on the calling thread (which also emits device_get_info_
    // finished, with a ticket of set_device_info_tickets as its context).
    // Empty when it cannot be fetched. Blocks: call it only from
    // pool threads or other worker threads, never from the GUI thread.
    std::string get_device_token(const std::string& product_key, const std::string& device_name,
                                 const std::string& token);

    // Forgets every cached device token; run at log-out, so that the next
    // account never reaches a device with the previous account's rights.
    void clear_device_tokens();

    // Lookups the data cache provides: the current enterprise id (0 when
    // none) and the serial number of a cached device of a product ("" when
    // none). They are called from pool threads and must guard themselves.
    void set_current_ent_provider(std::function<int64_t()> provider);
    void set_device_sn_provider(std::function<std::string(const std::string& product_key)> provider);
    // Tickets of the token look-ups' device-info answers, as the data
    // cache's own device-info requests carry them: `issue` gives one before
    // the request (it travels as the answer's context), `withdraw` takes back
    // one whose request failed and so will never be answered. Called from
    // pool threads; without them the answer carries no ticket.
    void set_device_info_tickets(std::function<void*()> issue, std::function<void(void*)> withdraw);

    // The settings and the session of the file and web tasks. Called from
    // pool threads: they must guard themselves. Without them a task sees
    // empty values (no hosts, no cookies).
    void set_settings_provider(std::function<orv_worker_settings_t()> provider);
    void set_session_provider(std::function<orv_worker_session_t()> provider);

    // The clip's signed play URL (a play-URL request without a signal) for
    // callers on their own threads, such as the clip downloader; the token
    // is resolved as for every IoT request. 0 or the IoT error number.
    // Blocks: never call it from the GUI thread.
    int get_video_play_url(const std::string& product_key, const std::string& device_name, const std::string& token,
                           const std::string& url, std::string* play_url);
    // The same with `token` used as given (no worker needed).
    static int fetch_video_play_url(const std::string& product_key, const std::string& device_name,
                                    const std::string& token, const std::string& url, std::string* play_url);

    // Test seam: the millisecond clock that numbers the token cache's days.
    void set_clock(std::function<int64_t()> clock);

    // Largest number of array rounds and records a growing list asks for.
    static constexpr int kMaxGrowRounds = 8;
    static constexpr int kMaxGrowCount = 100000;
    // Largest number of pages of one event-clip list.
    static constexpr int kMaxClipPages = 500;

public slots:
    void save_file(std::string file, std::string content);
    // File and web tasks (orv_worker_file.cpp). Downloads carry the
    // account's cookies only to https addresses of the platform's own hosts.
    void download_file(std::string url, std::string path, std::string file, bool cache = true);
    void cloud(void* context = nullptr);
    void feedback(std::string contact, std::string tag, std::string content, void* context = nullptr);
    void upload_log(std::string path, std::string uuid, void* context = nullptr);
    void upload_crash(std::string path, void* context = nullptr);
    void product_get_support_list(void* context = nullptr);

    void user_login(std::string qid, std::string q, std::string t);
    void user_logout();
    void user_get_list(int64_t ent_id, void* context);
    void user_get_info(int64_t ent_id, std::string qid, void* context);
    void ent_get_list(void* context);
    void group_get_tree(int64_t ent_id, void* context);
    void device_get_list(int64_t ent_id, int64_t group_id, int page, int size, void* context);
    void device_search(int64_t ent_id, std::string keyword, int64_t group_id, int page, int size, void* context);
    void device_get_info(int64_t ent_id, int64_t group_id, std::string product_key, std::string device_name,
                         std::string token, void* context);
    void role_get_list(int64_t ent_id, void* context);
    void message_get_message_category_list(int64_t ent_id, void* context);
    void message_set_category_enable(int64_t ent_id, std::string category_id, bool enalbe, void* context = nullptr);
    void message_get_category_enable(int64_t ent_id, std::string category_id, void* context = nullptr);
    void message_get_message_list(int64_t ent_id, std::string category_id, int64_t ts, int sort, int size,
                                  void* context = nullptr);
    void message_delete_message_list(int64_t ent_id, std::string category_id, std::string msg_ids,
                                     void* context = nullptr);

    void device_get_auth_data(std::string product_key, std::string device_name, std::string token, void* context);
    void device_get_property_data(std::string product_key, std::string device_name, std::string token,
                                  std::string itmes, std::string type, int extend, void* context);
    void device_invoke_service(std::string product_key, std::string device_name, std::string token,
                               std::string identifier, std::string input, void* context);
    void device_get_ai_info(std::string product_key, std::string device_name, std::string token, void* context);
    void device_get_video_message_info(std::string product_key, std::string device_name, std::string token,
                                       std::string message_id, std::string extend, void* context);
    void device_get_video_play_url(std::string product_key, std::string device_name, std::string token, std::string url,
                                   void* context);
    void device_get_video_message(std::string product_key, std::string device_name, std::string token,
                                  int64_t start_time, int64_t end_time, std::string event_type, int type,
                                  void* context);
    void product_get_event_type_list(std::string product_key, std::string token, void* context = nullptr);

signals:
    void global_exception(int err_no, std::string err_msg);

    void save_file_finished(std::shared_ptr<orv_data<std::string>> result);
    void download_file_finished(std::shared_ptr<orv_data<std::pair<std::string, std::string>>> result);
    void cloud_finished(std::shared_ptr<orv_data<std::string>> result);
    void feedback_finished(std::shared_ptr<orv_data<void*>> result);
    void product_get_support_list_finished(
        std::shared_ptr<orv_data<std::vector<std::shared_ptr<orv_product_support_data_t>>>> result);

    void user_login_finished(std::shared_ptr<orv_data<orv_user_login_data_t>> result);
    void user_logout_finished(std::shared_ptr<orv_data<void*>> result);
    void user_get_list_finished(int64_t ent_id, std::shared_ptr<orv_data<std::shared_ptr<orv_user_data_t>>> result);
    void user_get_info_finished(int64_t ent_id, std::string qid,
                                std::shared_ptr<orv_data<std::shared_ptr<orv_user_data_t>>> result);
    void ent_get_list_finished(std::shared_ptr<orv_data<std::vector<std::shared_ptr<orv_ent_data_t>>>> result);
    void group_get_tree_finished(int64_t ent_id, std::shared_ptr<orv_data<std::shared_ptr<orv_group_data_t>>> result);
    void device_get_list_finished(int64_t ent_id, int64_t group_id, int page, int size, int total,
                                  std::shared_ptr<orv_data<std::vector<std::shared_ptr<orv_device_data_t>>>> result);
    void device_search_finished(int64_t ent_id, std::string keyword, int64_t group_id, int page, int size, int total,
                                std::shared_ptr<orv_data<std::vector<std::shared_ptr<orv_device_data_t>>>> result);
    void device_get_info_finished(int64_t ent_id, int64_t group_id, std::string product_key, std::string device_name,
                                  std::string token,
                                  std::shared_ptr<orv_data<std::shared_ptr<orv_device_data_t>>> result);
    void role_get_list_finished(int64_t ent_id,
                                std::shared_ptr<orv_data<std::vector<std::shared_ptr<orv_role_data_t>>>> result);
    void message_get_message_category_list_finished(
        int64_t ent_id, std::shared_ptr<orv_data<std::vector<std::shared_ptr<orv_message_category_data_t>>>> result);
    void message_set_category_enable_finished(
        int64_t ent_id, std::string category_id, bool enable,
        std::shared_ptr<orv_data<std::shared_ptr<orv_message_category_data_t>>> result);
    void message_get_category_enable_finished(
        int64_t ent_id, std::string category_id,
        std::shared_ptr<orv_data<std::shared_ptr<orv_message_category_data_t>>> result);
    void message_get_message_list_finished(
        int64_t ent_id, std::string category_id, int64_t ts, int sort, int size, int total,
        std::shared_ptr<orv_data<std::vector<std::shared_ptr<orv_message_data_t>>>> result);
    void message_delete_message_list_finished(int64_t ent_id, std::string category_id, std::string msg_ids,
                                              std::shared_ptr<orv_data<int>> result);

    void device_get_auth_data_finished(std::string product_key, std::string device_name, std::string token,
                                       std::shared_ptr<orv_data<std::shared_ptr<iot_camera_auth_data_t>>> result);
    void device_get_property_data_finished(std::string product_key, std::string device_name, std::string token,
                                           std::string itmes, std::string type, int extend,
                                           std::shared_ptr<orv_data<std::shared_ptr<iot_property_data_t>>> result);
    void device_invoke_service_finished(std::string product_key, std::string device_name, std::string token,
                                        std::string identifier, std::string input,
                                        std::shared_ptr<orv_data<std::shared_ptr<iot_invoke_service_result_t>>> result);
    void device_get_ai_info_finished(std::string product_key, std::string device_name, std::string token,
                                     std::shared_ptr<orv_data<std::shared_ptr<iot_device_ai_data_t>>> result);
    void device_get_video_message_info_finished(
        std::string product_key, std::string device_name, std::string token, std::string messag_id, std::string extend,
        std::shared_ptr<orv_data<std::shared_ptr<iot_video_message_item_t>>> result);
    void device_get_video_play_url_finished(std::string product_key, std::string device_name, std::string token,
                                            std::string url,
                                            std::shared_ptr<orv_data<std::shared_ptr<iot_video_play_data_t>>> result);
    void device_get_video_message_finished(
        std::string product_key, std::string device_name, std::string token, int64_t begin_time, int64_t end_time,
        std::shared_ptr<orv_data<std::vector<std::shared_ptr<iot_video_message_item_t>>>> result);
    void product_get_event_type_list_finished(
        std::string product_key, std::string token,
        std::shared_ptr<orv_data<std::vector<std::shared_ptr<iot_event_type_data_t>>>> result);

private:
    void submit(std::function<void()> job);

    void save_file_thread(const std::string& file, const std::string& content, uint64_t ticket);
    void download_file_thread(const std::string& url, const std::string& path, const std::string& file, bool cache);
    void cloud_thread(void* context);
    void feedback_thread(const std::string& contact, const std::string& tag, const std::string& content, void* context);
    void upload_log_thread(const std::string& path, const std::string& uuid);
    void upload_crash_thread(const std::string& path);
    void product_get_support_list_thread(void* context);

    void user_login_thread(const std::string& qid, const std::string& q, const std::string& t);
    void user_logout_thread();
    void user_get_list_thread(int64_t ent_id, void* context);
    void user_get_info_thread(int64_t ent_id, const std::string& qid, void* context);
    void ent_get_list_thread(void* context);
    void group_get_tree_thread(int64_t ent_id, void* context);
    void device_get_list_thread(int64_t ent_id, int64_t group_id, int page, int size, void* context);
    void device_search_thread(int64_t ent_id, const std::string& keyword, int64_t group_id, int page, int size,
                              void* context);
    void device_get_info_thread(int64_t ent_id, int64_t group_id, const std::string& product_key,
                                const std::string& device_name, const std::string& token, void* context);
    void role_get_list_thread(int64_t ent_id, void* context);
    void message_get_message_category_list_thread(int64_t ent_id, void* context);
    void message_set_category_enable_thread(int64_t ent_id, const std::string& category_id, bool enalbe, void* context);
    void message_get_category_enable_thread(int64_t ent_id, const std::string& category_id, void* context);
    void message_get_message_list_thread(int64_t ent_id, const std::string& category_id, int64_t ts, int sort, int size,
                                         void* context);
    void message_delete_message_list_thread(int64_t ent_id, const std::string& category_id, const std::string& msg_ids,
                                            void* context);

    void device_get_auth_data_thread(const std::string& product_key, const std::string& device_name,
                                     const std::string& token, void* context);
    void device_get_property_data_thread(const std::string& product_key, const std::string& device_name,
                                         const std::string& token, const std::string& itmes, const std::string& type,
                                         int extend, void* context);
    void device_invoke_service_thread(const std::string& product_key, const std::string& device_name,
                                      const std::string& token, const std::string& identifier, const std::string& input,
                                      void* context);
    void device_get_ai_info_thread(const std::string& product_key, const std::string& device_name,
                                   const std::string& token, void* context);
    void device_get_video_message_info_thread(const std::string& product_key, const std::string& device_name,
                                              const std::string& token, const std::string& message_id,
                                              const std::string& extend, void* context);
    void device_get_video_play_url_thread(const std::string& product_key, const std::string& device_name,
                                          const std::string& token, const std::string& url, void* context);
    void device_get_video_message_thread(const std::string& product_key, const std::string& device_name,
                                         const std::string& token, int64_t start_time, int64_t end_time,
                                         const std::string& event_type, int type, void* context);
    void product_get_event_type_list_thread(const std::string& product_key, const std::string& token, void* context);

    void on_session_result(int err_no, const std::string& err_msg);
    int64_t current_ent_id();
    orv_worker_settings_t settings();
    orv_worker_session_t session();
    std::string device_sn_of(const std::string& product_key);

    std::mutex token_mutex_;  // guards the token cache and its generation only
    std::map<std::string, std::string> token_cache_;
    uint64_t token_generation_ = 0;

    std::mutex provider_mutex_;
    std::function<int64_t()> ent_provider_;
    std::function<std::string(const std::string&)> sn_provider_;
    std::function<void*()> issue_ticket_;
    std::function<void(void*)> withdraw_ticket_;
    std::function<orv_worker_settings_t()> settings_provider_;
    std::function<orv_worker_session_t()> session_provider_;
    std::function<int64_t()> clock_;

    std::unique_ptr<qt_thread_pool> pool_;
};
