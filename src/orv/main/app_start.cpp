#include "app_start.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QTextCodec>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/crash/crash_dump.h"
#include "common/log/program_logger.h"
#include "common/log/xlog.h"
#include "common/net/http.h"
#include "common/utils/file_utils.h"
#include "common/utils/system_utils.h"
#include "common/utils/version_utils.h"
#include "iotlink.h"
#include "orv/config/acount.h"
#include "orv/config/app_config.h"
#include "orv/config/worker_settings.h"
#include "orv/maint/oss_module.h"
#include "orv/maint/xkbase.h"
#include "orv/net/orv_api.h"
#include "orv/ui/acount/login_dialog.h"
#include "orv/ui/common/message_box.h"
#include "orv/ui/shell/app_init.h"
#include "orv/ui/shell/web_network_settle.h"
#include "orv/ui/main/main_wnd.h"
#include "orv/ui/main/shell_resources.h"
#include "orv/utils/app_utils.h"
#include "orvapi.h"
#include "quit_signals.h"
#include "ripl.h"
#include "update.h"

volatile sig_atomic_t g_uiStarted = 0;

namespace {

constexpr int kLogFileSize = 10485760;
constexpr int kLogFileCount = 20;
constexpr const char* kDumpPrefix = "crash";
constexpr const char* kLogUploadRegion = "cn";
constexpr const char* kPackage = "com.zentoc.orv";
constexpr const char* kProductName = "KavroLumora";

// The notice of a crash in the previous run, read once the dump handler is
// installed and shown once the windows are up.
bool g_crashNoticeTaken = false;

template <size_t N>
void copyText(char (&dst)[N], const std::string& src) {
    std::snprintf(dst, N, "%s", src.c_str());
}

void forwardLine(int level, const char* text) {
    varnel::xlog::ILogManager* mgr = varnel::xlog::moduleInstance();
    if (!mgr->shouldLog(0, level)) return;
    char buf[varnel::xlog::LOG_LINE_BUFFER];
    std::snprintf(buf, sizeof(buf), "%s", text ? text : "");
    mgr->pushLog(0, level, buf, __FILE__, __LINE__);
}

}  // namespace

void iotLogCallback(int level, const char* text) { forwardLine(level, text); }
void orvLogCallback(int level, const char* text) { forwardLine(level, text); }
void updateLogCallback(int level, const char* text) { forwardLine(level, text); }
void riplLogCallback(int level, const char* text) { forwardLine(level, text); }
void xkbaseLogCallback(int level, const char* text) { forwardLine(level + 1, text); }

void crashCallback() {
    if (g_uiStarted) crash_leave_notice();
}

std::string caBundlePath(const std::string& programDir) {
    const std::string path = programDir + "/curl-ca-bundle.crt";
    return file_exists(path.c_str()) && !is_dir(path.c_str()) ? path : std::string();
}

bool makePrivateDir(const std::string& path) {
    if (path.empty()) return false;
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const size_t slash = folder.rfind('/');
    if (slash != std::string::npos && slash > 0) make_dirs((folder.substr(0, slash) + "/").c_str());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return false;
    if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) return false;
    return true;
}

int initEnv() {
    // The data folder is made private before the settings object creates it.
    makePrivateDir(get_app_data_dir(false));
    app_config_t* cfg = app_config_t::instance();
    if (!cfg->load()) return -1;
    const std::string data = cfg->platform.app_data_path;
    makePrivateDir(data);
    const char* level = cfg->log.level.c_str();

    init_main_logger((data + "/log/").c_str(), nullptr, kLogFileSize, kLogFileCount);
    set_main_log_level(static_cast<unsigned>(parse_log_level(level)));
    for (const std::string& line : cfg->load_warnings()) LOG_WARN("%s", line.c_str());

    // The worker reads hosts, folders and the session through the settings.
    connect_worker_to_settings(orv_api::instance()->worker(), cfg, acount::instance());

    install_crash_handler((data + "/crash").c_str(), kDumpPrefix, crashCallback);
    std::string dumpPath;
    g_crashNoticeTaken = take_crash_notice(&dumpPath);

    // Decided once for every user of HTTPS: a bundle beside the program when
    // there is one, else the system store (an absent file would make every
    // request fail).
    const std::string ca = caBundlePath(get_module_dir());
    const std::string& proxyHost = cfg->proxy.host;
    const int proxyPort = cfg->proxy.port;
    zentoc::http::set_ca_file(ca.c_str());
    zentoc::http::set_proxy(proxyHost.c_str(), static_cast<unsigned>(proxyPort < 0 ? 0 : proxyPort));

    iot_set_log_level(parse_iot_log_level(level));
    iot_set_log_func(iotLogCallback);
    iot_set_host(cfg->iot.host.c_str());
    iot_set_http_proxy(proxyHost.c_str(), proxyPort);
    iot_set_https_ca_file(ca.c_str());
    iot_init_data_t iot;
    std::memset(&iot, 0, sizeof(iot));
    copyText(iot.app_key, cfg->iot.app_key);
    copyText(iot.app_secret, cfg->iot.app_secret);
    copyText(iot.app_ver, get_app_version());
    copyText(iot.os_ver, get_platform_name());
    copyText(iot.device_id, get_machine_id());
    iot.beta = cfg->mode.is_beta;
    iot_init(&iot);

    orv_set_log_level(parse_orv_log_level(level));
    orv_set_log_func(orvLogCallback);
    orv_set_host(cfg->platform.api_host.c_str());
    orv_set_http_proxy(proxyHost.c_str(), proxyPort);
    orv_set_https_ca_file(ca.c_str());

    update_set_log_level(parse_update_log_level(level));
    update_set_log_func(updateLogCallback);
    update_set_host(cfg->update.host.c_str());
    update_set_http_proxy(proxyHost.c_str(), proxyPort);
    update_set_https_ca_file(ca.c_str());

    xkbase_set_dispatch_hosts(cfg->support.dispatch_base_url.c_str(), cfg->support.dispatch_overseas_host.c_str());
    xk_oss_set_domains(cfg->support.s3_domain.c_str(), cfg->support.store_host_suffix.c_str());
    xkbase_config_t support;
    std::memset(&support, 0, sizeof(support));
    copyText(support.app_key, cfg->support.app_key);
    copyText(support.app_secret, cfg->support.app_secret);
    copyText(support.package, kPackage);
    copyText(support.device_name, get_machine_id());
    xkbase_callbacks_t callbacks;
    std::memset(&callbacks, 0, sizeof(callbacks));
    callbacks.log = xkbaseLogCallback;
    xkbase_base_init(&support, &callbacks, 0);

    xkbsae_logupload_config_t upload;
    std::memset(&upload, 0, sizeof(upload));
    copyText(upload.ca_file, ca);
    copyText(upload.oss_ca_path, get_module_dir() + "/oss.pem");
    copyText(upload.region, kLogUploadRegion);
    xkbsae_logupload_init(&upload);

    // Dumps of earlier runs: the worker uploads them in the background.
    emit orv_api::instance()->upload_crash(data + "/crash", nullptr);

    ripl_set_log_level(parse_ripl_log_level(level));
    ripl_set_log_func(riplLogCallback);
    ripl_set_http_proxy(proxyHost.c_str(), proxyPort);
    ripl_set_https_ca_file(ca.c_str());

    LOG_INFO("[app]%s app=%s, iot=%s, orv=%s, update=%s, ripl=%s, log=%s", "initEnv", get_app_version().c_str(),
             iot_version(), orv_version(), update_version(), ripl_version(), xkbsae_logupload_version());
    return 0;
}

void showCrashNotice() {
    if (!g_crashNoticeTaken) return;
    g_crashNoticeTaken = false;
    char text[128];
    std::snprintf(text, sizeof(text), "抱歉，%s崩溃了！\t\t\t", kProductName);
    MessageBoxW::showTip(nullptr, 3, QString::fromUtf8(kProductName), QString::fromUtf8(text), QString());
}

void prepareUi(QApplication& app) {
    // The program ends when the user (or a signal) quits it, never because
    // no window is visible: the main window hides while the login dialog
    // runs, and the dialog or a tip closing then would end the program
    // even as the sign-in succeeds.
    app.setQuitOnLastWindowClosed(false);
    app.setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
    initShellResources();
    app.setWindowIcon(QIcon(QStringLiteral(":/images/app.ico")));
    app.setStyleSheet(QString::fromStdString(read_text_file(":/files/stylesheet.css")));
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    AppInit::instance()->start();
    g_uiStarted = 1;
    showCrashNotice();
}

namespace {

// The web engine's start-up work (emptying the profile's caches, then
// building its network side anew, see WebNetworkSettle) runs on the
// engine's threads for a while after prepareUi; a process that ends
// meanwhile can crash in them on its way out. A quit during the start waits
// for that work (within WebNetworkSettle's bound) before the program ends.
void waitForWebEngineStart() {
    WebNetworkSettle* network = AppInit::instance()->webNetwork();
    if (network->settled()) return;
    QElapsedTimer clock;
    clock.start();
    QObject context;
    bool settled = false;
    network->whenSettled(&context, [&settled]() { settled = true; });
    // Not an event loop of its own: the quit already asked every loop to end.
    while (!settled) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    LOG_INFO("[app]%s the web engine's start-up work ended after %lld ms", "waitForWebEngineStart",
             static_cast<long long>(clock.elapsed()));
}

}  // namespace

int runApp(QApplication& app) {
    // SIGTERM, SIGINT and SIGHUP quit as the tray menu's "退出" does; before
    // the main window exists they end the sign-in and with it the program.
    // main() caught them first of all: one that came while the program
    // started waits in the pipe taken over here, and ends the start before
    // the web engine starts, or, when it came while the engine started,
    // before the sign-in does.
    MainWnd* wndShown = nullptr;
    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::received, &app, [&wndShown](int) {
        if (wndShown)
            wndShown->quitProgram();
        else
            QCoreApplication::quit();
    });
    quitSignals.install();
    // Whichever way this returns, the program ends; a quit signal during
    // the rest of that end must not cut it short.
    quitSignals.keepUntilExit();
    if (quitSignals.takePending()) return 0;
    prepareUi(app);
    if (quitSignals.takePending()) {
        waitForWebEngineStart();
        return 0;
    }

    acount* session = acount::instance();
    session->set_login_runner(&LoginDialog::runModal);
    if (!session->is_login() && !session->ensure_login(nullptr)) {
        waitForWebEngineStart();
        return 0;
    }

    MainWnd wnd(nullptr);
    QObject::connect(&wnd, &MainWnd::exitRequested, &app, &QCoreApplication::quit);
    wndShown = &wnd;
    wnd.show();
    const int result = app.exec();
    wndShown = nullptr;
    return result;
}
