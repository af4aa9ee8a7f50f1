// Pages of the simulator's web host call "webBridge" through a web channel in
// the real browser engine: every kind of change they report reaches the data
// cache (64-bit ids included), the home page opens tabs, downloads, checks for
// an update and signs out, and the same pages under another host name (a foreign site) reach
// nothing.
#include <QDesktopServices>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "data_test_env.h"
#include "orv/config/app_config.h"
#include "orv/config/data_config.h"
#include "orv/maint/update_helper.h"
#include "orv/net/orv_api.h"
#include "orv/ui/shell/tab_page_info.h"
#include "orv/ui/web/bridge/web_page_bridge.h"
#include "support/platform_sim.h"
#include "update.h"

namespace engine_test {
// SetUp reads this flag and skips the test when there is no display.
extern bool g_hasDisplay;
}

namespace {

using data_test::wait_until;

// Stands in for the desktop's link handler and notes what it is asked to open, in order.
class UrlSink : public QObject {
    Q_OBJECT
public slots:
    // QDesktopServices calls the handler by its name, "open", so this has to stay a slot under
    // that name.
    void open(const QUrl& url) { opened.push_back(url.toString()); }

public:
    QStringList opened;
};

// One simulator serves the whole suite, while each test gets a new view, bridge and channel and an
// emptied cache.
class BridgePagesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sim_ = new orv_test::PlatformSim();
        sim_->start({"--modules", "web_console,web_pages,update_service"});
    }
    static void TearDownTestSuite() {
        delete sim_;
        sim_ = nullptr;
    }

    void SetUp() override {
        // The skip returns before anything is made, yet TearDown still runs. It copes because the
        // members start out null.
        if (!engine_test::g_hasDisplay) GTEST_SKIP() << "needs an X display (xcb)";
        ASSERT_TRUE(sim_->running()) << sim_->last_error();
        // The bridge compares the calling page's host with this setting, so it has to be set
        // before a page makes its first call.
        app_config_t::instance()->platform.web_host = sim_->base_url();
        data_config_t::instance()->clear(true, false);
        view_.reset(new QWebEngineView());
        view_->resize(800, 600);
        view_->show();
        bridge_ = new WebPageBridge();
        bridge_->setPage(view_->page());
        channel_ = new QWebChannel();
        // The pages look the object up by this name, and open() waits for window.webBridge;
        // changing it on one side cuts the two apart.
        channel_->registerObject(QStringLiteral("webBridge"), bridge_);
        view_->page()->setWebChannel(channel_);
    }

    void TearDown() override {
        // The order matters: the view's page uses the channel, and the channel has the bridge
        // registered, so each goes before what it refers to.
        view_.reset();
        delete channel_;
        delete bridge_;
    }

    // Loads `url` (a path on host `host`) and waits until the page holds the
    // bridge.
    void open(const std::string& host, const std::string& path) {
        const QString url = QString::fromStdString("http://" + host + ":" + std::to_string(sim_->http_port()) + path);
        bool loaded = false;
        // The connection lives as long as this local object. Without it, a later load would write
        // to a flag that no longer exists.
        QObject guard;
        QObject::connect(view_.get(), &QWebEngineView::loadFinished, &guard, [&loaded](bool ok) { loaded = ok; });
        view_->load(QUrl(url));
        ASSERT_TRUE(wait_until([&] { return loaded; }, 30000)) << url.toStdString();
        // A finished load is not enough, because the page gets its bridge through an exchange of
        // messages that ends some time later.
        ASSERT_TRUE(wait_until([&] { return js("window.webBridge ? true : false").toBool(); }, 20000))
            << "no bridge in " << url.toStdString();
    }

    // Same document, another console view (only the fragment changes).
    void showView(const char* view) {
        const QString v = QString::fromLatin1(view);
        js("location.hash = '#" + v + "'");
        // The page takes up the new fragment in its own time, so its view name is polled. The test
        // for window.page keeps the script from throwing before the page has set it.
        ASSERT_TRUE(wait_until([&] { return js("window.page ? page.view : ''").toString() == v; }, 10000)) << view;
    }

    // The engine runs scripts asynchronously; this waits for the answer so that callers can use it
    // like a return value. When the time runs out the result is an invalid QVariant, which reads
    // as false or as empty text.
    QVariant js(const QString& script, int ms = 10000) {
        QVariant result;
        bool done = false;
        view_->page()->runJavaScript(script, [&](const QVariant& v) {
            result = v;
            done = true;
        });
        wait_until([&] { return done; }, ms);
        return result;
    }

    // Runs a report function of the page; fails when it threw (no bridge).
    void report(const QString& call) {
        // The page's function has to return a true value, and an exception turns into false. True
        // says just that the call was made in the page; whether it reached the cache is polled for
        // afterwards.
        EXPECT_TRUE(js("(function(){ try { return " + call + "; } catch (e) { return false; } })()").toBool())
            << call.toStdString();
    }

    static orv_test::PlatformSim* sim_;
    std::unique_ptr<QWebEngineView> view_;
    WebPageBridge* bridge_ = nullptr;
    QWebChannel* channel_ = nullptr;
};

orv_test::PlatformSim* BridgePagesTest::sim_ = nullptr;

// The ids come in the order of the cache's list, and the comparisons below depend on that order.
std::vector<std::string> qids() {
    std::vector<std::string> out;
    for (const auto& u : data_config_t::instance()->get_user_list()) out.push_back(u->qid);
    return out;
}

TEST_F(BridgePagesTest, ManagementPagesReachTheCache) {
    data_config_t* data = data_config_t::instance();
    open("127.0.0.1", "/enterprise.html");
    // 64-bit ids: inside the JSON texts above 2^53, as slot arguments above 2^32.
    report(R"(page.entUpdated('[{"id":9007199254740993,"name":"Demo"},{"id":5000000001,"name":"Other"}]'))");
    // Calls cross the channel asynchronously, so the cache is polled after a report instead of
    // being read at once.
    ASSERT_TRUE(wait_until([&] { return data->get_ent_list().size() == 2; }));
    report(R"(page.entCreated({"id":5000000002,"name":"Created"}))");
    // An enterprise that the page has created also becomes the current one.
    ASSERT_TRUE(wait_until([&] { return data->get_current_ent_id() == 5000000002LL; }));
    report("page.entRemoved(5000000001)");
    // Here the id is a slot argument, not JSON text. Cut to 32 bits it would be 705032705, and the
    // enterprise would stay.
    ASSERT_TRUE(wait_until([&] { return !data->get_ent(5000000001LL); }));
    EXPECT_TRUE(data->get_ent(9007199254740993LL));
    report(R"(page.entInfoChanged({"id":5000000002,"name":"Renamed"}))");
    ASSERT_TRUE(wait_until([&] { return std::string(data->get_ent(5000000002LL)->name) == "Renamed"; }));

    open("127.0.0.1", "/console/#/managelist");
    // The fourth record has no qid and is dropped, so three users arrive. One bad record does not
    // spoil the list.
    report(R"(page.userUpdated([{"qid":"u1"},{"qid":"u2"},{"qid":"u3"},{"nick_name":"no qid"}]))");
    ASSERT_TRUE(wait_until([&] { return qids().size() == 3; }));
    report(R"(page.userAdded({"qid":"u4","department_ids":[9007199254741002]}))");
    ASSERT_TRUE(wait_until([&] { return qids().size() == 4; }));
    EXPECT_EQ(9007199254741002LL, data->get_user("u4")->department_ids[0]);
    // "u1" and "u3" are removed. The list and the object between them are skipped, so u2 stays
    // although its qid stands inside the object.
    report(R"(page.userRemoved(["u1",["bad"],{"qid":"u2"},"u3"]))");
    ASSERT_TRUE(wait_until([&] { return qids() == std::vector<std::string>({"u2", "u4"}); }));
    report(R"(page.userChanged({"qid":"u2","remark":"r"}, 8))");
    ASSERT_TRUE(wait_until([&] { return std::string(data->get_user("u2")->remark) == "r"; }));

    // Changing the view keeps the document and its bridge, so there is no new wait for the
    // channel.
    showView("/app/list");
    report(R"(page.appUpdated([{"app_id":"a1","title":"A1","permission_label_id":5000000000}]))");
    ASSERT_TRUE(wait_until([&] { return data->get_app("a1") != nullptr; }));
    EXPECT_EQ(5000000000LL, data->get_app("a1")->permission_label_id);
    report(R"(page.appAdded({"app_id":"a2","title":"A2"}))");
    report(R"(page.appChanged({"app_id":"a2","title":"New"}, 8))");
    report("page.appRemoved('a1')");
    // Three calls are sent without a wait between them. One application left and a1 gone means
    // that the add and the removal have arrived; the title check then relies on the change, sent
    // between them, having come before the removal.
    ASSERT_TRUE(wait_until([&] { return data->get_app_list().size() == 1 && !data->get_app("a1"); }));
    EXPECT_STREQ("New", data->get_app("a2")->title);

    showView("/department/list");
    // Groups are passed as JSON text, not as an object: a JavaScript number would round
    // 9007199254741001 to 9007199254741000 before the bridge saw it.
    report(
        R"(page.groupUpdated('{"info":{"id":9007199254741001,"title":"root","child":[{"info":{"id":5000000011,"title":"A","parent_id":9007199254741001}}]}}'))");
    ASSERT_TRUE(wait_until([&] { return data->get_group(5000000011LL) != nullptr; }));
    report(R"(page.groupAdded('{"info":{"id":5000000012,"title":"B","parent_id":9007199254741001}}'))");
    ASSERT_TRUE(wait_until([&] { return data->get_group(5000000012LL) != nullptr; }));
    // The change carries an id and a title alone, and the removal sent after it serves as the sign
    // that it has been handled.
    report(R"(page.groupChanged('{"info":{"id":5000000012,"title":"B2"}}', 8))");
    report("page.groupRemoved(5000000011)");
    ASSERT_TRUE(wait_until([&] { return !data->get_group(5000000011LL); }));
    EXPECT_STREQ("B2", data->get_group(5000000012LL)->title);

    showView("/device/list");
    report(
        R"(page.deviceUpdated(5000000012, [{"id":"d1","sn":"S1","group_id":5000000012},{"id":"d2","sn":"S2","group_id":5000000012}], 1, 2))");
    // The devices are looked up by their department, whose id is above 2^32 both as the slot
    // argument and in each record.
    ASSERT_TRUE(wait_until([&] { return data->get_device_list(5000000012LL).size() == 2; }));
    report(
        R"(page.deviceAdded([{"id":"d3","sn":"S3","group_id":5000000012},{"id":"d4","sn":"S4","group_id":5000000012}]))");
    ASSERT_TRUE(wait_until([&] { return data->get_device_list(5000000012LL).size() == 4; }));
    report(R"(page.deviceChanged({"id":"d3","sn":"S3","title":"T3","group_id":5000000012}, 8))");
    // The ids come as the text of an array. "d1" and "d4" go and the object is skipped, so of four
    // devices d2 and d3 remain.
    report(R"(page.deviceRemoved('["d1",{"id":"d2"},"d4"]'))");
    ASSERT_TRUE(wait_until([&] { return data->get_device_list(5000000012LL).size() == 2; }));
    EXPECT_TRUE(data->get_device("d2"));
    EXPECT_STREQ("T3", data->get_device("d3")->title);

    showView("/role/list");
    report(R"(page.roleUpdated([{"info":{"id":5000000021,"title":"R1"},"permissions":[{"id":1,"name":"n"}]}]))");
    ASSERT_TRUE(wait_until([&] { return data->get_role(5000000021LL) != nullptr; }));
    report(R"(page.roleAdded({"info":{"id":5000000022,"title":"R2"}}))");
    // The change brings a new permission list along with the title: the role starts with one
    // permission and must end with two.
    report(R"(page.roleChanged({"info":{"id":5000000021,"title":"R1b"},"permissions":[{"id":1},{"id":2}]}, 8))");
    report("page.roleRemoved(5000000022)");
    report(R"(page.permissionUpdated([{"permission_lable_id":3,"name":"g","permissions":[{"id":1}]}]))");
    // The role may be missing at any poll, so it is tested before its title is read.
    ASSERT_TRUE(wait_until([&] {
        auto r = data->get_role(5000000021LL);
        return r && std::string(r->title) == "R1b" && !data->get_role(5000000022LL);
    }));
    EXPECT_EQ(2, data->get_role(5000000021LL)->permission_count);
}

TEST_F(BridgePagesTest, HomePageOpensTabsDownloadsChecksAndSignsOut) {
    std::vector<TabPageInfo> pages;
    std::vector<QString> downloads;
    int exceptions = 0;
    QObject receiver;
    // The page description is copied while the signal is handled, so the checks below do not
    // depend on how long the sender keeps its object.
    QObject::connect(bridge_, &WebPageBridge::openPage, &receiver, [&](TabPageInfo* p) { pages.push_back(*p); });
    QObject::connect(bridge_, &WebPageBridge::downloadUrl, &receiver,
                     [&](QString url, QString name) { downloads.push_back(url + "|" + name); });
    QObject::connect(orv_api::instance()->worker(), &orv_worker::global_exception, &receiver,
                     [&](int err, std::string) { exceptions += err == ORV_MULTI_TERMINAL_LOGIN ? 1 : 100; });
    UrlSink sink;
    // The handlers hold for the whole process. They keep the test from starting a real browser and
    // would also catch a file link that was let through.
    QDesktopServices::setUrlHandler("https", &sink, "open");
    QDesktopServices::setUrlHandler("file", &sink, "open");

    open("127.0.0.1", "/");
    report(
        R"(page.openPage({"id":"device_list","name":"设备","url":"/console/#/device/list","closable":0,"extend":{"a":1}}))");
    // The checks that follow cover a name outside ASCII, a closable of 0 read as false, and the
    // "extend" object handed on as compact JSON text.
    ASSERT_TRUE(wait_until([&] { return !pages.empty(); }));
    EXPECT_EQ("device_list", pages[0].id);
    EXPECT_EQ(QString::fromUtf8("设备"), pages[0].name);
    EXPECT_FALSE(pages[0].closable);
    EXPECT_EQ(R"({"a":1})", pages[0].extend);
    report(R"(page.downloadUrl({"url":"http://127.0.0.1/web/files/a.mp4","fileName":"a.mp4"}))");
    ASSERT_TRUE(wait_until([&] { return !downloads.empty(); }));
    EXPECT_EQ("http://127.0.0.1/web/files/a.mp4|a.mp4", downloads[0]);
    // The file link is asked for first on purpose. Once the https link has arrived, a file link
    // that had been let through would already be in the list, so a list with the one address shows
    // the refusal.
    report("page.openUrl('file:///etc/passwd')");
    report("page.openUrl('https://example.test/help')");
    ASSERT_TRUE(wait_until([&] { return !sink.opened.empty(); }));
    EXPECT_EQ(QStringList({"https://example.test/help"}), sink.opened);
    // The update check the page asks for goes to the update service.
    update_set_host(sim_->base_url().c_str());
    std::vector<int> checks;
    // The connection is queued, so the lambda runs from the event loop in the receiver's thread,
    // the one that reads the list while it waits.
    QObject::connect(
        UpdateHelper::instance(), &UpdateHelper::updateNewVersionPushed, &receiver,
        [&](int kind, std::shared_ptr<update_last_version_data_t>, int) { checks.push_back(kind); },
        Qt::QueuedConnection);
    report("page.checkUpdate()");
    // The answer has to come back from the simulator's update service, so the wait is longer than
    // for a call that stays in the program.
    ASSERT_TRUE(wait_until([&] { return !checks.empty(); }, 15000));
    EXPECT_EQ(UpdateHelper::kCheckRequested, checks[0]);
    report("page.logout()");
    // Signing out is seen as the error for a login on another terminal, raised on the API's
    // worker.
    ASSERT_TRUE(wait_until([&] { return exceptions > 0; }));
    EXPECT_EQ(1, exceptions);
    // Both handlers are taken back while the sink still exists, so later tests get the usual
    // behaviour.
    QDesktopServices::unsetUrlHandler("https");
    QDesktopServices::unsetUrlHandler("file");
}

// The same server under "localhost" is another site: its pages get the
// channel (the tab cannot tell them apart before they run) but every call is
// refused.
TEST_F(BridgePagesTest, ForeignSiteIsRefused) {
    data_config_t* data = data_config_t::instance();
    // A page on the configured host puts one user in the cache first, so the foreign page has
    // something it could remove.
    open("127.0.0.1", "/console/#/managelist");
    report(R"(page.userUpdated([{"qid":"u1"}]))");
    ASSERT_TRUE(wait_until([&] { return qids().size() == 1; }));

    std::vector<TabPageInfo> pages;
    QObject receiver;
    QObject::connect(bridge_, &WebPageBridge::openPage, &receiver, [&](TabPageInfo* p) { pages.push_back(*p); });
    // The log is emptied so that the count below covers the foreign page's calls and nothing from
    // before.
    data_test::clear_log();
    // Server, port and path are the same as before; the host name alone differs.
    open("localhost", "/console/#/managelist");
    // The report still succeeds, because the page does have the bridge and its call goes out. The
    // refusal happens on the other side.
    report(R"(page.userAdded({"qid":"evil"}))");
    report("page.userRemoved('u1')");
    // Waiting for both refusals in the log shows that the add and the removal were handled.
    // Without it the cache check could pass merely because the calls had not arrived yet.
    ASSERT_TRUE(wait_until([&] {
        int refused = 0;
        for (const std::string& line : data_test::log_lines())
            if (line.find("is not on the web host") != std::string::npos) ++refused;
        return refused >= 2;
    }));
    EXPECT_EQ(std::vector<std::string>({"u1"}), qids());

    open("localhost", "/");
    // Opening a tab is refused with a message of its own, which is looked for in a log that starts
    // empty.
    data_test::clear_log();
    report(R"(page.openPage({"id":"x","name":"X","url":"http://evil.test/"}))");
    ASSERT_TRUE(wait_until([&] {
        for (const std::string& line : data_test::log_lines())
            if (line.find("onOpenPage ignored") != std::string::npos) return true;
        return false;
    }));
    // By now the request has been handled, so an empty list means that no tab was opened and not
    // that the signal is still to come.
    EXPECT_TRUE(pages.empty());
    EXPECT_EQ(1u, data->get_user_list().size());
}

}  // namespace

#include "x11_bridge_pages.moc"
