// Connects the worker to the program's settings and the signed-in account.
//
// The worker knows nothing of either: its file and web tasks read the hosts,
// folders, feedback values and session texts through the providers installed
// here, and its device tokens are forgotten when the account logs out.
#pragma once

class acount;
class app_config_t;
class orv_worker;

// Installs the settings and session providers on `worker` (read from
// `config` and `account` whenever a task asks) and connects the account's
// log-out to clear_device_tokens. Call it once per worker, on the GUI thread,
// before requests are sent; `config` and `account` must outlive the worker.
void connect_worker_to_settings(orv_worker* worker, app_config_t* config, acount* account);
