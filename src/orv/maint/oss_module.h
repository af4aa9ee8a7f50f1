// The object-storage module of the support library: uploads one local file
// per task with a signed HTTPS PUT to one of three stores, with the
// temporary credentials the log-dispatch service hands out:
//   1 the platform's own S3-compatible store (Signature Version 4, region =
//     the endpoint before the store's host suffix),
//   2 the Aliyun object storage (query-string signature, HMAC-SHA1),
//   3 Amazon S3 and 4 Amazon S3 in China (Signature Version 4, region =
//     the endpoint between "s3." and the S3 service domain).
// Tasks run synchronously on the caller's thread, one at a time (the
// staging buffer is shared; the log upload's busy flag guarantees it).
// Secrets never reach a log line: no access-key secret, no token, no URL
// query; a store's error body has the token replaced by "***".
#pragma once

#include <cstdint>
#include <string>

extern "C" {

typedef struct xk_oss_result_t {
    int err_no;  // 0 success, 1 illegal endpoint, 4 transfer failed, 5 error status
    const char* err_msg;
    const char* local_file;
    const char* uri;  // on success "aws://" or "aliyun://" bucket.endpoint/key, else null
    int task_value;
} xk_oss_result_t;

typedef void (*xk_oss_callback)(int kind, int task_user_data, const xk_oss_result_t* result, int user_data);
typedef void (*xk_oss_log_func)(int level, const char* text);

typedef struct xk_oss_init_param_t {
    const char* ca_file;
    const char* ca_path;
    const char* pem;
    xk_oss_callback callback;  // required
    int user_data;
    xk_oss_log_func log_func;  // may be null
    int log_level;             // 0..7
} xk_oss_init_param_t;

// 1 for a missing param or callback, -1 when already initialised, else 0.
__attribute__((visibility("default"))) int xk_oss_init(const xk_oss_init_param_t* param);
__attribute__((visibility("default"))) int xk_oss_cleanup();

void xk_oss_set_log_level(int level);
void xk_oss_set_log_func(xk_oss_log_func func);
void xk_oss_set_log_quiet();
void xk_oss_set_proxy(const char* proxy);
// The S3 service domain (e.g. ".amazonaws.com") and the host suffix of the
// platform's own store: settings of the deployment.
void xk_oss_set_domains(const char* s3_domain, const char* store_host_suffix);

// Copies text into out, writing bytes <= 0x20, >= 0x80 and "&=%/+" as %XX;
// stops when fewer than four bytes of room remain. Returns the length.
int xkbase_url_encode(const char* text, char* out, int out_size);
int xkbase_base64_encode(char* out, const unsigned char* data, int length);
int xkbase_base64_decode(unsigned char* out, const char* text);
// "Now" of every signing: the server time learnt by the current dispatch
// when there is one, else the local clock (seconds since 1970, UTC).
int64_t xkbase_now();
// 0 clears the override, a negative value leaves it unchanged.
void xkbase_set_server_time(int64_t seconds);
}

namespace xk_spy_oss {

bool amz_hmac_sha1(const void* key, int key_len, const std::string& text, unsigned char out[20]);
bool amz_hmac_sha256(const void* key, int key_len, const std::string& text, unsigned char out[32]);
std::string sha256_hex(const std::string& text);
bool is_ca_file_exist(const char* path);
bool is_ca_path_exist(const char* path);

// "Tue, 14 Nov 2023 22:13:20 GMT"
std::string http_date(int64_t t);
// "20231114" and "221320"
void amz_date_time(int64_t t, std::string* date, std::string* time);

std::string ali_string_to_sign(const std::string& content_type, int64_t expires, const std::string& bucket,
                               const std::string& key, const std::string& token);
// Base64 of HMAC-SHA1 (not yet percent-encoded).
std::string ali_signature(const std::string& secret, const std::string& string_to_sign);
std::string ali_url(const std::string& bucket, const std::string& endpoint, const std::string& key,
                    const std::string& token, const std::string& key_id, int64_t expires, const std::string& signature);

// Region of an endpoint: provider 1 by the store's host suffix, 3 and 4 by
// "s3." and the S3 domain. False when the endpoint does not have them.
bool endpoint_region(int provider, const std::string& endpoint, const std::string& s3_domain,
                     const std::string& store_suffix, std::string* region);
std::string aws_canonical_request(const std::string& host, const std::string& key, const std::string& amz_date,
                                  const std::string& token);
std::string aws_string_to_sign(const std::string& amz_date, const std::string& date, const std::string& region,
                               const std::string& canonical_request);
std::string aws_signing_key_hex(const std::string& secret, const std::string& date, const std::string& region);
std::string aws_signature(const std::string& secret, const std::string& date, const std::string& region,
                          const std::string& string_to_sign);

}  // namespace xk_spy_oss

class COssEvent {
public:
    virtual ~COssEvent() = default;
};

class COssPutFileEvent : public COssEvent {
public:
    int provider = 0;
    std::string endpoint;
    std::string access_key_id;
    std::string access_key_secret;
    std::string security_token;
    std::string bucket;
    std::string object_key;
    int expiry = 0;
    std::string local_file;
    std::string content_type;
    int user_data = 0;
    int file_length = 0;
    int timeout = 40;
    int user_value = 0;

    // Working state of the transfer.
    std::string response;
    long http_status = 0;
    int curl_result = 0;
    FILE* file = nullptr;
    ~COssPutFileEvent() override;
};

class COssModule {
public:
    static COssModule* instance();

    bool init();
    void cleanup();
    // Runs the task; the module owns it from here (except for an unknown
    // provider: -1 and the task stays the caller's). 0 on success, else the
    // libcurl code, the HTTP status, -1 (file or handle) or 1 (endpoint).
    int put_file(COssPutFileEvent* task);

private:
    friend int ::xk_oss_init(const xk_oss_init_param_t*);
    friend int ::xk_oss_cleanup();
    int vx_upload(COssPutFileEvent* task);
    int ali_upload(COssPutFileEvent* task);
    int aws_upload(COssPutFileEvent* task);
    int s3_upload(COssPutFileEvent* task, const std::string& region);
    int curl_put_req(const std::string& url, int port, struct curl_slist* headers, int header_count,
                     COssPutFileEvent* task, int timeout);
    int finish(COssPutFileEvent* task, int ret);
    void handle_put_file_task(COssPutFileEvent* task, long http_status);
    static size_t read_callback(char* buffer, size_t size, size_t nitems, void* user);
};
