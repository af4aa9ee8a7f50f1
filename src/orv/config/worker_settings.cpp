/*
 * Gives the worker two functions that copy the current settings and session texts, and drops its
 * device tokens inside the logout signal itself, before the emit returns.
 */
#include "orv/config/worker_settings.h"

#include "orv/config/acount.h"
#include "orv/config/app_config.h"
#include "orv/net/orv_worker.h"

void connect_worker_to_settings(orv_worker* worker, app_config_t* config, acount* account) {
    // A null worker ends the call; a null config or account only leaves out its own part.
    if (!worker) return;
    if (config) {
        // The lambda keeps the pointer, not the values, so a host changed later is in the struct
        // the next call builds.
        worker->set_settings_provider([config] {
            orv_worker_settings_t s;
            s.api_host = config->platform.api_host;
            s.web_host = config->platform.web_host;
            s.account_web_host = config->platform.account_web_host;
            s.app_data_path = config->platform.app_data_path;
            s.feedback_url = config->feedback.service_url;
            s.feedback_channel_id = config->feedback.channel_id;
            s.feedback_secret = config->feedback.signing_secret;
            return s;
        });
    }
    if (account) {
        worker->set_session_provider([account] {
            orv_worker_session_t s;
            s.qid = account->get_qid();
            s.q = account->get_q();
            s.t = account->get_t();
            s.access_token = account->get_access_token();
            return s;
        });
        // Device tokens were fetched with the signed-out account's rights.
        QObject::connect(
            account, &acount::logout, worker, [worker] { worker->clear_device_tokens(); }, Qt::DirectConnection);
    }
}
