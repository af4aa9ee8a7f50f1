// The client-side cache of the platform data the signed-in user works with.
//
// Lives on the GUI thread. Requests leave through the facade (orv_api) and
// come back from its worker as queued `*_finished` signals; a result that no
// longer belongs to the current enterprise is dropped without a signal.
// Getters hand out shared pointers or copies of vectors of them, never
// references into the cache. Locks: `mutex_` (main), `event_type_mutex_`,
// `unread_mutex_`, `limit_mutex_`; never two at once, and never held while
// a signal is emitted or another locking operation is called.
//
// The operations are split over several files by domain: data_config.cpp
// (core: current enterprise, clear, pool tasks), data_config_org.cpp,
// data_config_group.cpp, data_config_device.cpp, data_config_product.cpp,
// data_config_message.cpp and data_config_auth.cpp.
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "orv/net/orv_data.h"
#include "orv/net/product_support.h"

class orv_api;
class qt_thread_pool;

// A department node of the cache's own tree.
struct orv_group_data_ex_t {
    int64_t id = 0;
    char title[256] = {0};
    int64_t ent_id = 0;
    int64_t parent_id = 0;
    int child_count = 0;
    int device_count = 0;
    int online_count = 0;
    std::vector<std::shared_ptr<orv_group_data_ex_t>> children;

    orv_group_data_ex_t() = default;
    orv_group_data_ex_t(const orv_group_data_ex_t&) = default;
    orv_group_data_ex_t& operator=(const orv_group_data_ex_t&) = default;
    // A tree of any depth is let go of without recursion (see the .cpp).
    ~orv_group_data_ex_t();
};

// Bits of the `flags` of the cache's *_changed signals; receivers test
// bits, not values. The update_* mutators pass their caller's flags on.
constexpr int kChangeReset = 1;    // the whole list (or tree) stored anew or emptied, or the current record set
constexpr int kChangeAdded = 2;    // a record was added
constexpr int kChangeRemoved = 4;  // a record was removed
constexpr int kChangeDetails = 8;  // a record's details changed
constexpr int kChangePushed = 16;  // message_list_changed: a pushed message

// Flags of message_list_changed (kChangePushed).
typedef int message_changed_flags;

// "<a>_<b>_<c>"; a null part adds nothing but its underscores stay.
std::string make_device_key(const char* a, const char* b, const char* c);

class data_config_t : public QObject {
    Q_OBJECT
public:
    typedef std::vector<std::shared_ptr<orv_device_data_t>> device_list_t;
    typedef std::vector<std::shared_ptr<orv_product_support_data_t>> product_list_t;
    typedef std::vector<std::shared_ptr<iot_event_type_data_t>> event_type_list_t;
    typedef std::vector<std::shared_ptr<orv_message_category_data_t>> category_list_t;
    // Device auth data is keyed by the whole (product key, device name,
    // token) triple: joined texts can collide when a part holds "_".
    typedef std::tuple<std::string, std::string, std::string> device_key_t;

    // Minimum age of a device-list request mark before the group may be
    // asked again, and the retries of one failed page before it is reported.
    static constexpr int64_t kListRequestWindowMs = 20000;
    static constexpr int kMaxPageRetries = 2;
    static constexpr int kPagesComplete = 0x7FFFFFFF;
    static constexpr int64_t kOldAuthLifeMs = 20000;

    static data_config_t* instance();

    // `api` is the facade whose requests this cache sends and whose worker
    // answers them; null means orv_api::instance().
    explicit data_config_t(orv_api* api = nullptr);
    ~data_config_t() override;

    // Test seams: the monotonic clock of the device-list request marks and
    // the wall clock that media-stream data is aged by (both milliseconds).
    void set_clocks(std::function<int64_t()> monotonic, std::function<int64_t()> wall);

    // ---- current enterprise, clearing (core) ----
    std::shared_ptr<orv_ent_data_t> get_current_ent();
    int64_t get_current_ent_id();
    bool set_current_ent(int64_t ent_id);
    std::pair<bool, bool> update_current_ent();
    // (false, false) after an enterprise change; (true, true) at log-out,
    // which also forgets everything one account saw (search results, request
    // marks, unread counts, limits, media-stream data, device tokens) and
    // ends with logged_out (sent with either `notify`).
    void clear(bool clear_ents, bool notify);
    void notify_ent_list_reset();
    void notify_user_list_reset();
    void notify_app_list_reset();
    void notify_group_tree_reset();
    void notify_device_list_reset();
    void notify_role_list_reset();
    bool get_ent_info_async(int64_t ent_id, void* context);
    bool get_other_limit_info_async(int64_t ent_id, void* context);

    // ---- enterprises ----
    void ent_get_list_async(void* context = nullptr);
    void set_ent_list(const std::vector<std::shared_ptr<orv_ent_data_t>>& list);
    bool add_ent(std::shared_ptr<orv_ent_data_t> ent);
    bool remove_ent(int64_t ent_id);
    bool update_ent(std::shared_ptr<orv_ent_data_t> ent, bool setting_changed);
    bool replace_ent(std::shared_ptr<orv_ent_data_t> ent);
    std::shared_ptr<orv_ent_data_t> get_ent(int64_t ent_id);
    std::vector<std::shared_ptr<orv_ent_data_t>> get_ent_list();
    int get_ent_count();
    int get_department_count();
    int get_member_count();
    int get_ent_role_count();
    bool is_ent_creator();

    // ---- users ----
    void user_get_list_async(int64_t ent_id, void* context = nullptr);
    void user_get_info_async(int64_t ent_id, const char* qid, void* context = nullptr);
    void set_user_list(const std::vector<std::shared_ptr<orv_user_data_t>>& list);
    bool add_user(std::shared_ptr<orv_user_data_t> user, bool notify);
    bool remove_user(const char* qid, bool notify);
    bool update_user(std::shared_ptr<orv_user_data_t> user, int flags, bool notify);
    void set_current_user(std::shared_ptr<orv_user_data_t> user, bool notify);
    std::shared_ptr<orv_user_data_t> get_current_user();
    std::shared_ptr<orv_user_data_t> find_user(const char* qid, bool lock);
    std::shared_ptr<orv_user_data_t> get_user(const char* qid);
    std::vector<std::shared_ptr<orv_user_data_t>> get_user_list();
    int get_user_count();
    std::string get_current_user_show_name();
    std::string get_current_user_name();

    // ---- apps ----
    void set_app_list(const std::vector<std::shared_ptr<orv_app_data_t>>& list);
    bool add_app(std::shared_ptr<orv_app_data_t> app);
    bool remove_app(const char* app_id);
    bool update_app(std::shared_ptr<orv_app_data_t> app, int flags);
    void set_app_enable(const char* app_id, bool enable);
    std::shared_ptr<orv_app_data_t> get_app(const char* app_id);
    bool is_app_enabled(const char* app_id);
    std::vector<std::shared_ptr<orv_app_data_t>> get_app_list();
    int get_app_count();

    // ---- roles ----
    void role_get_list_async(int64_t ent_id, void* context = nullptr);
    void set_role_list(const std::vector<std::shared_ptr<orv_role_data_t>>& list);
    bool add_role(std::shared_ptr<orv_role_data_t> role);
    bool remove_role(int64_t role_id);
    bool update_role(std::shared_ptr<orv_role_data_t> role, int flags);
    std::shared_ptr<orv_role_data_t> get_role(int64_t role_id);
    std::shared_ptr<orv_role_data_t> find_role(int64_t role_id, bool lock);
    std::vector<std::shared_ptr<orv_role_data_t>> get_role_list();
    int get_role_count();

    // ---- limits ----
    void set_limit_info(std::shared_ptr<orv_user_limit_t> limits);
    std::shared_ptr<orv_user_limit_t> get_limit_info();
    bool is_over_limit();

    // ---- group tree ----
    void group_get_tree_async(int64_t ent_id, void* context = nullptr);
    void set_group_tree(std::shared_ptr<orv_group_data_t> root);
    bool add_group(std::shared_ptr<orv_group_data_t> group);
    bool remove_group(int64_t group_id);
    bool update_group(std::shared_ptr<orv_group_data_t> group, int flags);
    std::shared_ptr<orv_group_data_ex_t> get_group_tree();
    std::shared_ptr<orv_group_data_ex_t> find_group(int64_t group_id, bool lock);
    std::shared_ptr<orv_group_data_ex_t> get_group(int64_t group_id);
    // Every group id of the tree (ascending).
    std::vector<int64_t> get_group_ids();

    // ---- devices ----
    bool device_get_list_async(int64_t ent_id, int64_t group_id, int page, int size, void* context = nullptr);
    void device_search_async(int64_t ent_id, const char* keyword, int64_t group_id, int page, int size,
                             void* context = nullptr);
    void device_get_info_async(int64_t ent_id, int64_t group_id, const char* product_key, const char* device_name,
                               const char* token, void* context = nullptr);
    device_list_t get_device_list(int64_t group_id, int* total = nullptr, int* page = nullptr);
    std::shared_ptr<orv_device_data_t> find_device(const char* id, bool lock);
    std::shared_ptr<orv_device_data_t> get_device(const char* id);
    std::string get_device_sn(const char* product_key);
    std::string get_device_id(const char* product_key, const char* sn, bool lock);
    device_list_t get_device_search_list();
    device_list_t get_group_search_list(int64_t group_id);
    int get_device_count();
    // Number of devices in the cache (all groups).
    int get_cached_device_count();
    bool is_device_list_requesting(int64_t ent_id, int64_t group_id);
    void set_device_list(int64_t group_id, int page, int total, const device_list_t& records);
    bool add_device(std::shared_ptr<orv_device_data_t> record, bool notify);
    bool update_device(std::shared_ptr<orv_device_data_t> record, int kind, bool notify);
    bool remove_device(const char* id, bool notify);
    void set_device_search_list(int page, const device_list_t& records);
    void mark_device_list_requested(int64_t ent_id, int64_t group_id);
    void clear_device_list_request(int64_t ent_id, int64_t group_id);

    // ---- products and event types ----
    void product_get_support_list_async(void* context = nullptr);
    void set_product_support_list(const product_list_t& records);
    void product_get_event_type_list_async(const char* product_key, const char* token, void* context = nullptr);
    void set_event_type_list(const std::string& product_key, const std::string& token,
                             const event_type_list_t& records);
    event_type_list_t get_event_type_list(const std::string& product_key);
    std::shared_ptr<orv_product_support_data_t> get_product_support(const char* product_key);
    product_list_t get_product_support_list();
    int get_bitrate_type_count(const char* product_key);
    int get_channel_count(const char* product_key);
    int get_lens_type(const char* product_key, int channel);
    void get_clarity_modes(const char* product_key, std::vector<int>& modes, int channel);
    bool get_ptz_capability(const char* product_key, int channel);
    bool is_channel_supported(const char* product_key);
    bool is_cellular_device(const char* product_key);
    int is_low_power_device(const char* product_key);

    // ---- messages ----
    void message_get_message_category_list_async(int64_t ent_id, void* context = nullptr);
    void message_get_category_enable_async(int64_t ent_id, const char* category_id, void* context = nullptr);
    void message_set_category_enable_async(int64_t ent_id, const char* category_id, bool enable,
                                           void* context = nullptr);
    void message_get_message_list_async(int64_t ent_id, const char* category_id, int64_t ts, int sort, int size,
                                        void* context = nullptr);
    void message_delete_message_list_async(int64_t ent_id, const char* category_id,
                                           const std::set<std::string>& msg_ids, void* context = nullptr);
    category_list_t get_message_category_list();
    int get_message_category_count();
    void set_message_category_list(const category_list_t& categories);
    void set_message_category(const std::shared_ptr<orv_message_category_data_t>& category);
    void add_unread_message(int64_t ent_id, const char* category);
    void clear_unread_message_count(int64_t ent_id, const char* category, int count);
    void get_unread_message_count(int64_t ent_id, const char* category, int* count);

    // ---- device auth data and device requests ----
    void device_get_auth_data_async(const char* product_key, const char* device_name, const char* token,
                                    void* context = nullptr);
    std::shared_ptr<iot_camera_auth_data_t> get_device_auth_data(const char* product_key, const char* device_name,
                                                                 const char* token);
    void set_device_auth_data(const char* product_key, const char* device_name, const char* token,
                              const std::shared_ptr<iot_camera_auth_data_t>& record);
    void remove_device_auth_data(const char* product_key, const char* device_name, const char* token);
    void get_old_device_auth_data_sync(const char* product_key, const char* device_name, const char* token, bool flv,
                                       void* context = nullptr);
    std::shared_ptr<iot_media_stream_data_t> get_old_device_auth_data(const char* product_key, const char* device_name,
                                                                      const char* token);
    void set_old_device_auth_data(const char* product_key, const char* device_name, const char* token,
                                  const std::shared_ptr<iot_media_stream_data_t>& record);
    void remove_old_device_auth_data(const char* product_key, const char* device_name, const char* token);
    void set_device_property_data_async(const char* product_key, const char* device_name, const char* token,
                                        const char* itmes, void* context = nullptr);
    void device_get_property_data_async(const char* product_key, const char* device_name, const char* token,
                                        const char* itmes, const char* type, int extend, void* context = nullptr);
    void device_get_ai_info_async(const char* product_key, const char* device_name, const char* token,
                                  void* context = nullptr);
    void device_invoke_service_async(const char* product_key, const char* device_name, const char* token,
                                     const char* identifier, const char* input, void* context = nullptr);
    void device_get_video_message_async(const char* product_key, const char* device_name, const char* token,
                                        int64_t start_time, int64_t end_time, const char* event_type, int type,
                                        void* context = nullptr);
    void device_get_video_message_info_async(const char* product_key, const char* device_name, const char* token,
                                             const char* message_id, const char* extend, void* context = nullptr);
    void device_get_video_play_url_async(const char* product_key, const char* device_name, const char* token,
                                         const char* url, void* context = nullptr);
    // SIM-card check of a cellular camera (its token used as given),
    // answered with device_async_check_sim_card_finish: the data is false
    // only for a known card state other than "1" and "7"; every failure on
    // the way (service call, its JSON, the ICCID, the card record) gives
    // true.
    void device_check_sim_card_async(const char* product_key, const char* device_name, const char* token,
                                     void* context = nullptr);
    // SIM-card checks asked for and not yet run or dropped, across all
    // caches: an answer may come after its asker stopped waiting.
    static int running_sim_checks();

    // ---- waits of the video tab (GUI thread only) ----
    // Details older than this are asked for again by get_device_refreshed.
    static constexpr int64_t kDeviceInfoLifeMs = 300000;
    static constexpr int kDeviceInfoWaitMs = 10000;
    static constexpr int kSimCheckWaitMs = 10000;
    static constexpr int kDeviceWaitSliceMs = 100;
    // The cached record of `id`, null when unknown. With `refresh`, when its
    // media-stream data is missing, the last details request made here for
    // it lies more than kDeviceInfoLifeMs back, or the record is not the one
    // a details answer stored (a list page or a new sign-in put one without
    // the property values in its place), the details are asked for again and
    // the call waits for them (at most the device-info limit, processing
    // events but not user input): null when they do not come.
    std::shared_ptr<orv_device_data_t> get_device_refreshed(const std::string& id, bool refresh);
    // Whether a cellular camera's SIM card lets it play: the check runs on
    // the worker and the call waits for its verdict (at most the SIM-check
    // limit, processing events but not user input; true without a verdict).
    // True for other products and for unknown ids.
    bool cellular_device_can_play(const std::string& id);
    // Test seams: the longest waits of the two calls above, and the wall
    // clock (ms since 1970, now_ms when null) their request times are read by.
    void set_device_wait_limits(int info_ms, int sim_check_ms);
    void set_device_info_clock(std::function<int64_t()> clock);

public slots:
    // A decoded push message (connected by the push glue to the decoder's
    // push_message_received).
    void on_push_message_received(std::shared_ptr<orv_message_data_t> message);

signals:
    void ent_get_list_async_failed(int err_no, std::string err_msg, void* context);
    void ent_list_changed(int64_t ent_id, int flags);
    void ent_changed(bool id_changed);
    void user_list_get_async_failed(int64_t ent_id, int err_no, std::string err_msg, void* context);
    void user_info_get_async_failed(int64_t ent_id, std::string qid, int err_no, std::string err_msg, void* context);
    void user_list_changed(std::string qid, int flags);
    void app_list_get_async_failed(int err_no, std::string err_msg);
    void app_list_changed(std::string app_id, int flags);
    void app_set_enable_async_failed(int err_no, std::string err_msg);
    void app_enable_changed(std::string app_id, bool enable);
    void group_get_tree_async_failed(int64_t ent_id, int err_no, std::string err_msg, void* context);
    void group_tree_changed(int64_t group_id, int flags);
    void device_get_list_async_failed(int64_t ent_id, int64_t group_id, int page, int size, int err_no,
                                      std::string err_msg, void* context);
    void device_list_changed(int64_t group_id, int flags);
    void device_async_get_list_finish(int64_t group_id, bool ret);
    void device_info_changed(std::string device_id, int flags);
    void device_async_search_finish(int64_t ent_id, std::string keyword, int64_t group_id, int page, int size,
                                    int err_no, std::string err_msg, void* context);
    void device_get_auth_data_sync_failed(std::string product_key, std::string device_name, std::string token,
                                          int err_no, std::string err_msg, void* context);
    void device_auth_changed(std::string product_key, std::string device_name, std::string token, int flags);
    void device_async_get_video_message_finish(
        std::string product_key, std::string device_name, std::string token, int64_t start_time, int64_t end_time,
        std::shared_ptr<orv_data<std::vector<std::shared_ptr<iot_video_message_item_t>>>> result);
    void device_async_get_video_message_info_finish(
        std::string product_key, std::string device_name, std::string token, std::string message_id, std::string extend,
        std::shared_ptr<orv_data<std::shared_ptr<iot_video_message_item_t>>> result);
    void device_async_get_video_play_url_finish(
        std::string product_key, std::string device_name, std::string token, std::string url,
        std::shared_ptr<orv_data<std::shared_ptr<iot_video_play_data_t>>> result);
    void device_async_check_sim_card_finish(std::string product_key, std::string device_name, std::string token,
                                            std::shared_ptr<orv_data<bool>> result);
    void device_async_invoke_service_finish(
        std::string product_key, std::string device_name, std::string token, std::string identifier, std::string input,
        std::shared_ptr<orv_data<std::shared_ptr<iot_invoke_service_result_t>>> result);
    void device_async_get_property_data_finish(std::string product_key, std::string device_name, std::string token,
                                               std::string itmes, std::string type, int extend,
                                               std::shared_ptr<orv_data<std::shared_ptr<iot_property_data_t>>> result);
    void device_async_set_property_data_finish(std::string product_key, std::string device_name, std::string token,
                                               std::string itmes, std::shared_ptr<orv_data<std::string>> result);
    void device_async_get_ai_info_finish(std::string product_key, std::string device_name, std::string token,
                                         std::shared_ptr<orv_data<std::shared_ptr<iot_device_ai_data_t>>> result);
    void device_async_get_info_finish(int64_t ent_id, int64_t group_id, std::string product_key,
                                      std::string device_name, std::string token,
                                      std::shared_ptr<orv_data<std::shared_ptr<orv_device_data_t>>> result);
    void device_get_old_auth_data_finish(std::string product_key, std::string device_name, std::string token,
                                         std::shared_ptr<orv_data<std::shared_ptr<iot_media_stream_data_t>>> result);
    void role_get_list_async_failed(int64_t ent_id, int err_no, std::string err_msg, void* context);
    void role_list_changed(int64_t role_id, int flags);
    void product_get_support_list_async_failed(int err_no, std::string err_msg, void* context);
    void product_support_list_changed();
    void product_async_get_event_type_list_finish(
        std::string product_key, std::string token,
        std::shared_ptr<orv_data<std::vector<std::shared_ptr<iot_event_type_data_t>>>> result);
    void message_get_category_list_async_failed(int err_no, std::string err_msg, void* context);
    void message_category_list_changed();
    void message_async_get_category_enable_finish(
        int64_t ent_id, std::string category_id,
        std::shared_ptr<orv_data<std::shared_ptr<orv_message_category_data_t>>> result);
    void message_async_set_category_enable_finish(
        int64_t ent_id, std::string category_id, bool enable,
        std::shared_ptr<orv_data<std::shared_ptr<orv_message_category_data_t>>> result);
    void message_async_get_message_list_finish(
        int64_t ent_id, std::string category_id, int64_t ts, int sort, int size, int total,
        std::shared_ptr<orv_data<std::vector<std::shared_ptr<orv_message_data_t>>>> result);
    void message_async_delete_message_list_finish(int64_t ent_id, std::string category_id, std::string msg_ids,
                                                  std::shared_ptr<orv_data<int>> result);
    void message_list_changed(std::shared_ptr<orv_message_data_t> data, message_changed_flags flag);
    void message_all_readed(int64_t ent_id, std::string category_id);
    void get_ent_info_async_finish(int64_t ent_id, void* context);
    void get_other_limit_info_async_finish(int64_t ent_id, void* context);
    // The account's data is gone (clear at log-out): whatever still works
    // for that account (a camera playing, a retry waiting) stops here.
    void logged_out();

private:
    struct page_pass_t;

    // Result handlers (GUI thread).
    void on_ent_changed(bool id_changed);
    void on_ent_get_list_finished(std::shared_ptr<orv_data<std::vector<std::shared_ptr<orv_ent_data_t>>>> result);
    void on_user_get_list_finished(int64_t ent_id, std::shared_ptr<orv_data<std::shared_ptr<orv_user_data_t>>> result);
    void on_user_get_info_finished(int64_t ent_id, std::string qid,
                                   std::shared_ptr<orv_data<std::shared_ptr<orv_user_data_t>>> result);
    void on_group_get_tree_finished(int64_t ent_id,
                                    std::shared_ptr<orv_data<std::shared_ptr<orv_group_data_t>>> result);
    void on_device_get_list_finished(int64_t ent_id, int64_t group_id, int page, int size, int total,
                                     std::shared_ptr<orv_data<device_list_t>> result);
    void on_device_search_finished(int64_t ent_id, std::string keyword, int64_t group_id, int page, int size, int total,
                                   std::shared_ptr<orv_data<device_list_t>> result);
    // A ticket for a device-info request whose answer goes to `context`
    // (null: the worker's token look-ups), and taking back one whose request
    // will never be answered.
    uintptr_t new_device_info_ticket(void* context);
    void drop_device_info_ticket(uintptr_t ticket);
    void on_device_get_info_finished(int64_t ent_id, int64_t group_id, std::string product_key, std::string device_name,
                                     std::string token,
                                     std::shared_ptr<orv_data<std::shared_ptr<orv_device_data_t>>> result);
    void on_device_get_auth_data_finished(std::string product_key, std::string device_name, std::string token,
                                          std::shared_ptr<orv_data<std::shared_ptr<iot_camera_auth_data_t>>> result);
    void on_role_get_list_finished(int64_t ent_id,
                                   std::shared_ptr<orv_data<std::vector<std::shared_ptr<orv_role_data_t>>>> result);
    void on_product_get_support_list_finished(std::shared_ptr<orv_data<product_list_t>> result);
    void on_product_get_event_type_list_finished(std::string product_key, std::string token,
                                                 std::shared_ptr<orv_data<event_type_list_t>> result);
    void on_message_get_message_category_list_finished(int64_t ent_id,
                                                       std::shared_ptr<orv_data<category_list_t>> result);
    void on_message_set_category_enable_finished(
        int64_t ent_id, std::string category_id, bool enable,
        std::shared_ptr<orv_data<std::shared_ptr<orv_message_category_data_t>>> result);
    void on_message_get_category_enable_finished(
        int64_t ent_id, std::string category_id,
        std::shared_ptr<orv_data<std::shared_ptr<orv_message_category_data_t>>> result);
    void on_message_get_message_list_finished(
        int64_t ent_id, std::string category_id, int64_t ts, int sort, int size, int total,
        std::shared_ptr<orv_data<std::vector<std::shared_ptr<orv_message_data_t>>>> result);
    void on_message_delete_message_list_finished(int64_t ent_id, std::string category_id, std::string msg_ids,
                                                 std::shared_ptr<orv_data<int>> result);

    void connect_worker();
    int64_t mono_now();
    int64_t wall_now();
    bool is_recent_request(int64_t group_id);
    void store_category(const std::shared_ptr<orv_message_category_data_t>& category, bool copy_enable);
    void build_group_map(const std::shared_ptr<orv_group_data_ex_t>& node);

    orv_api* api_;

    std::mutex mutex_;
    std::vector<std::shared_ptr<orv_ent_data_t>> ent_list_;
    std::shared_ptr<orv_ent_data_t> current_ent_;
    std::vector<std::shared_ptr<orv_user_data_t>> user_list_;
    std::shared_ptr<orv_user_data_t> current_user_;
    std::vector<std::shared_ptr<orv_app_data_t>> app_list_;
    std::shared_ptr<orv_group_data_ex_t> group_tree_;
    std::map<int64_t, std::shared_ptr<orv_group_data_ex_t>> group_map_;
    std::map<int64_t, device_list_t> device_lists_;
    std::map<std::string, std::shared_ptr<orv_device_data_t>> devices_;
    std::map<int64_t, int> device_totals_;
    std::map<int64_t, int> device_pages_;
    std::map<device_key_t, std::shared_ptr<iot_camera_auth_data_t>> device_auth_data_;
    std::map<device_key_t, std::shared_ptr<iot_media_stream_data_t>> old_device_auth_data_;
    device_list_t device_search_list_;
    std::map<int64_t, int64_t> device_list_requests_;  // group -> monotonic ms of the request
    // Per group: failed attempts of the page being loaded now.
    std::map<int64_t, int> device_page_retries_;
    // Device-info requests of the signed-in account still on their way (the
    // worker's token look-ups among them): the ticket each was sent with as
    // its context -> the caller's context. A
    // log-out forgets them, so that their answers never reach the next
    // account's cache (an enterprise id alone cannot tell two sign-ins to
    // the same enterprise apart).
    std::map<uintptr_t, void*> device_info_requests_;
    uintptr_t last_device_info_ticket_ = 0;
    std::vector<std::shared_ptr<orv_role_data_t>> role_list_;
    product_support_map product_supports_;
    std::mutex event_type_mutex_;
    std::map<std::string, event_type_list_t> event_types_;
    category_list_t message_categories_;
    std::mutex unread_mutex_;
    std::map<int64_t, std::map<std::string, int>> unread_counts_;
    std::mutex limit_mutex_;
    std::shared_ptr<orv_user_limit_t> limit_info_;
    uint64_t limit_generation_ = 0;  // counts log-outs (guarded by limit_mutex_)

    std::mutex clock_mutex_;
    std::function<int64_t()> mono_clock_;
    std::function<int64_t()> wall_clock_;

    std::unique_ptr<qt_thread_pool> pool_;

    // Used by get_device_refreshed and cellular_device_can_play only.
    std::function<int64_t()> info_clock_;
    int device_info_wait_ms_ = kDeviceInfoWaitMs;
    int sim_check_wait_ms_ = kSimCheckWaitMs;
    // Per device id: when get_device_refreshed last asked for its details,
    // and the record the last details answer stored. Only that record holds
    // the property values (the switch state among them).
    struct device_details_mark {
        int64_t requested_at = 0;
        std::weak_ptr<orv_device_data_t> answered;
    };
    std::map<std::string, device_details_mark> device_details_;
};
