// File and web tasks of the worker: downloads with the session cookies, the
// cloud document, feedback, log and crash uploads, and the product
// capabilities file.
#include <atomic>
#include <cstdio>
#include <vector>

#include "common/json/json_helpers.h"
#include "common/log/xlog.h"
#include "common/net/http.h"
#include "common/utils/file_utils.h"
#include "common/utils/text_utils.h"
#include "common/utils/time_utils.h"
#include "common/utils/version_utils.h"
#include "orv/net/log_upload.h"
#include "orv/net/orv_worker.h"
#include "orv/net/orv_worker_util.h"
#include "orv/net/session_download.h"
#include "orv/utils/app_utils.h"
#include "orv/utils/settings_file.h"

using namespace orv_worker_util;

namespace {

// Shared by the whole process, not per worker: the temporary folder and the archive have fixed
// names, so two overlapping uploads would overwrite and delete each other's files.
std::atomic<bool> g_log_upload_busy{false};

// The hosts whose https addresses may receive the session cookies. Built from fresh settings for
// each download.
std::vector<std::string> platform_hosts(const orv_worker_settings_t& cfg) {
    return {cfg.api_host, cfg.web_host, cfg.account_web_host};
}

// libcurl refuses addresses with blanks or control characters; those bytes
// of a value that is otherwise sent as it is are percent-encoded.
std::string escape_unsafe(const std::string& text) {
    // "a b" becomes "a%20b" and a tab becomes "%09". A percent sign passes unchanged, so text that
    // is already encoded is not encoded twice.
    std::string out;
    // The bytes must be unsigned: where char is signed, UTF-8 bytes from 0x80 up would be negative
    // and pass the <= 0x20 test.
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7f) {
            // Room for the percent sign, two hex digits and the terminating zero.
            char buf[4];
            std::snprintf(buf, sizeof(buf), "%%%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

std::string feedback_sign(const std::string& channel_id, const std::string& secret, const std::string& time_text) {
    if (channel_id.empty() || secret.empty() || time_text.empty()) return std::string();
    // The parts are joined in this order with no separator: "a", "b" and "1" are hashed as "ab1".
    return md5_hex((channel_id + secret + time_text).c_str());
}

// ---- download -----------------------------------------------------------------------

void orv_worker::download_file(std::string url, std::string path, std::string file, bool cache) {
    // Captures by value, because the task may run after the caller's strings are gone.
    submit([=] { download_file_thread(url, path, file, cache); });
}

// Tries in turn the argument check, the file already on disk and the download; each path ends in
// the one emit below, so every task that runs answers once.
void orv_worker::download_file_thread(const std::string& url, const std::string& path, const std::string& file,
                                      bool cache) {
    const std::string target = path + "/" + file;
    auto result = std::make_shared<orv_data<std::pair<std::string, std::string>>>();
    // Filled in before any check, so that a failed answer also tells the receiver which url and
    // target it belongs to.
    result->data = std::make_pair(url, target);
    if (url.empty() || path.empty() || file.empty()) {
        result->err_no = ORV_INVALID_PARAM;
    } else if (cache && file_exists(target.c_str())) {
        // A hit rests on the file's existence alone and needs no request. With cache false the
        // file is downloaded again and replaces the old one.
        result->err_no = ORV_OK;
    } else {
        // One snapshot supplies all the cookie's account values, so they cannot come from two
        // different sign-ins.
        const orv_worker_session_t s = session();
        const std::string cookie = "Cookie: Q=" + s.q + ";T=" + s.t + ";qid=" + s.qid + ";usid=" + s.access_token +
                                   ";ver=" + get_app_version() + ";";
        // "a.jpg" is first written as "a.jpg.tmp" in the same folder, so the final move stays on
        // one volume and a partial download never bears the target's name.
        const std::string tmp_name = file + ".tmp";
        const std::string tmp = path + "/" + tmp_name;
        bool ok = download_with_session(url, cookie, platform_hosts(settings()), path, tmp_name, 0);
        // A cached file is trusted as complete the next time it is asked
        // for, so it takes the target's place only once it is on the disk; a
        // download that cannot take that place did not succeed.
        if (ok && !move_file_into_place(tmp, target)) ok = false;
        // Covers both a failed download and a failed move.
        if (!ok) remove_file(tmp.c_str());
        result->err_no = ok ? ORV_OK : ORV_FAILED;
    }
    result->err_msg = orv_err_msg(result->err_no);
    LOG_INFO("[orv_worker]%s err_no=%d, err_msg=%s, file=%s", ORV_FN, result->err_no, result->err_msg.c_str(),
             target.c_str());
    emit download_file_finished(result);
}

// ---- cloud document -------------------------------------------------------------------

void orv_worker::cloud(void* context) {
    submit([this, context] { cloud_thread(context); });
}

void orv_worker::cloud_thread(void* context) {
    auto result = std::make_shared<orv_data<std::string>>();
    result->context = context;
    const std::string url = settings().web_host + "/app/config.json";
    // The text goes straight into the envelope without being parsed, so ORV_OK does not promise
    // valid JSON.
    const bool received = zentoc::http::get_with_query(url.c_str(), nullptr, nullptr, 0, &result->data, false);
    result->err_no = received ? ORV_OK : ORV_NET_DISCONNECT;
    result->err_msg = orv_err_msg(result->err_no);
    LOG_INFO("[orv_worker]%s err_no=%d, err_msg=%s, size=%d", ORV_FN, result->err_no, result->err_msg.c_str(),
             static_cast<int>(result->data.size()));
    emit cloud_finished(result);
}

// ---- feedback -----------------------------------------------------------------------

void orv_worker::feedback(std::string contact, std::string tag, std::string content, void* context) {
    submit([=] { feedback_thread(contact, tag, content, context); });
}

void orv_worker::feedback_thread(const std::string& contact, const std::string& tag, const std::string& content,
                                 void* context) {
    const orv_worker_settings_t cfg = settings();
    // Whole seconds: 1700000000999 ms gives "1700000000". The text is made once because the
    // signature and the unix_time field must agree; a second clock reading could fall in the next
    // second.
    const std::string unix_time = std::to_string(static_cast<uint64_t>(now_ms()) / 1000);
    zentoc::http::query_map form;
    form["channel_id"] = cfg.feedback_channel_id;
    // Contact and content are free text and are fully URL-encoded; qid, tag and version only have
    // blanks and control characters escaped.
    form["contact"] = url_encode(contact.c_str());
    form["content"] = url_encode(content.c_str());
    form["model"] = "PC";
    form["qid"] = escape_unsafe(session().qid);
    form["sign"] = feedback_sign(cfg.feedback_channel_id, cfg.feedback_secret, unix_time);
    form["tag"] = escape_unsafe(tag);
    form["unix_time"] = unix_time;
    form["version"] = escape_unsafe(get_app_version());

    auto result = std::make_shared<orv_data<void*>>();
    result->context = context;
    std::string body;
    const int status =
        zentoc::http::post_status(cfg.feedback_url.c_str(), nullptr, &form, nullptr, zentoc::http::body_json, 0, &body);
    // A 401 reply is parsed too, so that the service's own error number and text reach the
    // receiver. Other statuses count as a connection failure and their body is ignored.
    if (status == 200 || status == 401) {
        const Json::Value reply = json_parse(body.c_str());
        if (!reply.isObject()) {
            result->err_no = ORV_NET_SERVER_EXCEPT;
        } else {
            // The service's number is passed on as it is, so receivers may see values outside the
            // ORV_ codes.
            result->err_no = json_get_int(reply, "errno", 0);
            result->err_msg = json_get_string(reply, "errmsg", "");
        }
    } else {
        result->err_no = ORV_NET_DISCONNECT;
    }
    // The service's own text wins; the standard one only fills in for an error that came without
    // text.
    if (result->err_no != ORV_OK && result->err_msg.empty()) result->err_msg = orv_err_msg(result->err_no);
    LOG_INFO("[orv_worker]%s err_no=%d, err_msg=%s", ORV_FN, result->err_no, result->err_msg.c_str());
    emit feedback_finished(result);
}

// ---- log and crash uploads ----------------------------------------------------------

void orv_worker::upload_log(std::string path, std::string uuid, void* /*context*/) {
    // The context is dropped because this task emits no signal; its outcome appears only in the
    // log.
    submit([=] { upload_log_thread(path, uuid); });
}

void orv_worker::upload_log_thread(const std::string& path, const std::string& uuid) {
    // exchange tests and sets in one step, so of two simultaneous tasks only one gets through. The
    // other request is dropped, not queued.
    if (g_log_upload_busy.exchange(true)) {
        LOG_ERROR("[orv_worker]%s log upload busy", ORV_FN);
        return;
    }
    // The archive is made from a copy, not from the folder the log may still be written to. "logs"
    // is copied to "logs_tmp" beside it, so path must not end in a separator.
    const std::string tmp = path + "_tmp";
    const std::string archive = settings().app_data_path + "/log.zip";
    if (!copy_dir(path.c_str(), tmp.c_str())) {
        LOG_ERROR("[orv_worker]%s log copy failed", ORV_FN);
    } else {
        const int zret = zip_compress_folder(archive.c_str(), tmp.c_str(), tmp.c_str(), nullptr, 9, 1);
        if (zret != 0) {
            LOG_ERROR("[orv_worker]%s log compress failed, ret=%d", ORV_FN, zret);
        } else {
            const int uret = log_upload(archive.c_str(), "zip", "log", uuid.c_str(), 30);
            if (uret != 0)
                LOG_ERROR("[orv_worker]%s log upload failed, ret=%d", ORV_FN, uret);
            else
                LOG_INFO("[orv_worker]%s log upload ok", ORV_FN);
        }
    }
    // Every outcome after the busy check must reach these lines. The flag is released last,
    // because the next upload reuses the same names; an early return above would block uploads
    // until the program restarts.
    remove_dir(tmp.c_str());
    remove_file(archive.c_str());
    g_log_upload_busy.store(false);
}

void orv_worker::upload_crash(std::string path, void* /*context*/) {
    submit([=] { upload_crash_thread(path); });
}

void orv_worker::upload_crash_thread(const std::string& path) {
    // A dump stays until its upload succeeded; the folder is bounded there.
    upload_crash_dumps(path);
}

// ---- product capabilities -----------------------------------------------------------

void orv_worker::product_get_support_list(void* context) {
    submit([this, context] { product_get_support_list_thread(context); });
}

void orv_worker::product_get_support_list_thread(void* context) {
    const orv_worker_settings_t cfg = settings();
    const std::string file = cfg.app_data_path + "/product.json";
    product_support_map map;
    // The stored copy is loaded first, so that a failed request can still be answered from it.
    parse_product_support(read_text_file(file.c_str()), map);

    const std::string url = cfg.web_host + "/cms/data/camera_capabilities.json";
    std::string body;
    const int status =
        zentoc::http::sync(zentoc::http::method_get, url.c_str(), nullptr, nullptr, nullptr, 0, 0, &body, false);
    // Only a real answer replaces the file: not a 401 page, not an error
    // text, not a cut-off document.
    if (status == 200 && is_product_document(body)) {
        save_file_replace(file, body);
        // Parsed from the received text, so the answer does not depend on the file having been
        // saved.
        parse_product_support(body, map);
    }

    typedef std::vector<std::shared_ptr<orv_product_support_data_t>> list_t;
    auto result = std::make_shared<orv_data<list_t>>(&orv_clear_vector<list_t>);
    result->context = context;
    for (const auto& p : map) result->data.push_back(p.second);
    // Judged by the entries, not the request: with the server out of reach, a usable stored file
    // still gives ORV_OK.
    result->err_no = result->data.empty() ? ORV_FAILED : ORV_OK;
    result->err_msg = orv_err_msg(result->err_no);
    LOG_INFO("[orv_worker]%s err_no=%d, err_msg=%s, count=%d", ORV_FN, result->err_no, result->err_msg.c_str(),
             static_cast<int>(result->data.size()));
    emit product_get_support_list_finished(result);
}
