// The top bar, the settings pages and the main window's update prompts and
// file downloads, against the simulator (offscreen).
#include <QButtonGroup>
#include <QElapsedTimer>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/utils/file_utils.h"
#include "data_test_env.h"
#include "gui_test_env.h"
#include "orv/config/acount.h"
#include "orv/config/app_config.h"
#include "orv/config/data_config.h"
#include "orv/maint/update_helper.h"
#include "orv/ui/common/list_combo_box.h"
#include "orv/ui/common/message_box.h"
#include "orv/ui/main/main_wnd.h"
#include "orv/ui/main/top_bar_widget.h"
#include "orv/ui/setting/setting_pages.h"
#include "orv/utils/app_utils.h"
#include "orvapi.h"
#include "support/platform_sim.h"
#include "update.h"

namespace {

constexpr int64_t kEntId2 = 9007199254740995LL;

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool testLoginRunner(QWidget*, int, acount_info* out) {
    orv_user_login_data_t data;
    std::memset(&data, 0, sizeof(data));
    if (orv_user_login(data_test::kQid, data_test::kQ, data_test::kT, &data) != 0) return false;
    out->qid = data_test::kQid;
    out->q = data_test::kQ;
    out->t = data_test::kT;
    out->username = "owner";
    out->access_token = data.access_token;
    out->push_key = data.push_key;
    return true;
}

bool isMessageBoxWith(QWidget* w, const QString& text) {
    if (!w->inherits("MessageBox")) return false;
    for (QLabel* l : w->findChildren<QLabel*>())
        if (l->text().contains(text)) return true;
    return false;
}

// The update service, a simulator of its own.
orv_test::PlatformSim& updateSim() {
    static orv_test::PlatformSim* sim = nullptr;
    if (!sim) {
        sim = new orv_test::PlatformSim();
        sim->start({"--modules", "update_service"});
    }
    return *sim;
}

class TopBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        gui_test::useSimulator();
        ASSERT_FALSE(HasFatalFailure());
        // The demo data set has a second enterprise; loaded once, before the
        // first sign-in of the process.
        static bool demoLoaded = false;
        if (!demoLoaded) {
            ASSERT_TRUE(data_test::sim().load_dataset(R"({"name":"demo"})"));
            acount::instance()->clear();
            demoLoaded = true;
        }
        ASSERT_TRUE(updateSim().running()) << updateSim().last_error();
        update_set_host(updateSim().base_url().c_str());
        ASSERT_TRUE(updateSim().reset());
        app_config_t* cfg = app_config_t::instance();
        cfg->close_opt = 0;
        // No optional offer from the check after sign-in unless a test asks.
        cfg->ignore_version = INT_MAX;
        cfg->storage_path = tmp_.path();
        const std::string base = data_test::sim().base_url();
        cfg->feedback.service_url = base + "/feedback";
        cfg->feedback.channel_id = "0a1b2c3d4e5f6071";
        cfg->feedback.signing_secret = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
        setenv("XDG_CONFIG_HOME", (tmp_.path() + "/xdg").c_str(), 1);
        // The elevation helper is a stub that notes what it was asked to start.
        const std::string data = getenv("XDG_DATA_HOME");
        const std::string stub = data + "/elevate.sh";
        data_test::write_text(stub, "#!/bin/sh\necho \"$@\" > '" + data + "/installer_started'\n");
        chmod(stub.c_str(), 0700);
        setenv("ORVDESK_RUN_AS_ADMIN", stub.c_str(), 1);
        acount::instance()->set_login_runner(testLoginRunner);
        ASSERT_TRUE(acount::instance()->ensure_login(nullptr));
    }

    void TearDown() override {
        wnd_.reset();
        QCoreApplication::processEvents();
    }

    void openWindow() {
        wnd_.reset(new MainWnd(nullptr));
        wnd_->show();
        ASSERT_TRUE(gui_test::waitFor([this]() { return wnd_->currentPageId() == "home"; }, 20000));
    }

    TopBarWidget* topBar() const { return wnd_->findChild<TopBarWidget*>(); }

    data_test::TempDir tmp_;
    std::unique_ptr<MainWnd> wnd_;
};

TEST_F(TopBarTest, PlatformTextsAreShownAsTyped) {
    ComboBoxItemWidget item("<b>Ent</b>", true, false);
    EXPECT_EQ(item.findChild<QLabel*>("lable")->textFormat(), Qt::PlainText);
    AcountWidget acountWidget;
    EXPECT_EQ(acountWidget.findChild<QLabel*>("acountLbl")->textFormat(), Qt::PlainText);
    PersonSettingPage page;
    for (const char* name : {"acountNickNameLbl", "acountUserNameLbl", "acountRoleLbl", "acountEntLbl"})
        EXPECT_EQ(page.findChild<QLabel*>(name)->textFormat(), Qt::PlainText) << name;
}

TEST_F(TopBarTest, CommonSettingsPersistAndAutoStartRoundTrips) {
    app_config_t* cfg = app_config_t::instance();
    const std::string name = CommonSettingPage::autoStartName();
    const std::string entry = tmp_.path() + "/xdg/autostart/" + name + ".desktop";
    ASSERT_TRUE(set_auto_start(name.c_str(), "\"/x\" -auto_start", true));
    cfg->auto_start = -1;
    cfg->storage_path = "/home/u/videos";
    CommonSettingPage page;
    // A present entry reads as on and is stored.
    EXPECT_EQ(cfg->auto_start, 1);
    EXPECT_TRUE(page.findChild<QRadioButton*>("autoStartEnableRbtn")->isChecked());
    EXPECT_EQ(page.findChild<QLineEdit*>("storagePathEdt")->text(), QString("/home/u/videos"));

    page.findChild<QRadioButton*>("autoStartDisableRbtn")->click();
    EXPECT_EQ(cfg->auto_start, 0);
    EXPECT_FALSE(file_exists(entry.c_str()));
    EXPECT_FALSE(is_auto_start(name.c_str()));
    page.findChild<QRadioButton*>("autoStartEnableRbtn")->click();
    EXPECT_EQ(cfg->auto_start, 1);
    EXPECT_TRUE(is_auto_start(name.c_str()));
    EXPECT_NE(readFile(entry).find("-auto_start"), std::string::npos);

    page.findChild<QRadioButton*>("closeOptBgRbtn")->click();
    EXPECT_EQ(cfg->close_opt, 1);
    const std::string file = cfg->user_config_path();
    ASSERT_TRUE(gui_test::waitFor(
        [&]() {
            const std::string text = readFile(file);
            return text.find("\"close_opt\" : 1") != std::string::npos &&
                   text.find("\"auto_start\" : 1") != std::string::npos;
        },
        10000))
        << readFile(file);
}

TEST_F(TopBarTest, FeedbackPostsToTheService) {
    FeedbackSettingPage page;
    QPlainTextEdit* edit = page.findChild<QPlainTextEdit*>("feedbackEdt");
    QPushButton* submit = page.findChild<QPushButton*>("submitBtn");
    EXPECT_FALSE(submit->isEnabled());
    edit->setPlainText("   ");
    EXPECT_FALSE(submit->isEnabled());
    edit->setPlainText(QString(250, 'z'));
    EXPECT_EQ(edit->toPlainText().size(), 200);
    EXPECT_EQ(edit->textCursor().position(), 200);
    edit->setPlainText(QStringLiteral("画面卡顿"));
    ASSERT_TRUE(submit->isEnabled());
    bool told = false;
    gui_test::whenWindow([](QWidget* w) { return isMessageBoxWith(w, "意见反馈提交成功。"); },
                         [&told](QWidget* w) {
                             told = true;
                             gui_test::clickButton(w, "确定");
                         });
    submit->click();
    EXPECT_FALSE(submit->isEnabled());
    ASSERT_TRUE(gui_test::waitFor([&]() { return told && submit->isEnabled(); }, 15000));
    const Json::Value reqs = data_test::requests("/feedback");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_NE(reqs[0].toStyledString().find(page.feedbackId().toStdString()), std::string::npos);
}

TEST(DownloadName, ProposalStaysInsideTheStorageFolder) {
    data_test::TempDir dir;
    const QString folder = QString::fromStdString(dir.path());
    data_test::write_text(dir.path() + "/report.pdf", "x");
    data_test::write_text(dir.path() + "/report(1).pdf", "x");
    data_test::write_text(dir.path() + "/README", "x");
    struct Case {
        const char* url;
        const char* name;
        const char* proposal;
    } cases[] = {
        {"http://h/files/report.pdf", "", "report(2).pdf"},
        {"http://h/x", "README", "README"},
        {"http://h/x", ".profile", ".profile"},
        {"http://h/x", "../../.bashrc", ".bashrc"},
        {"http://h/x", "..\\..\\evil.txt", "evil.txt"},
        {"http://h/files/..", "", ""},
        {"http://h/x", "a/..", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MainWnd::proposedDownloadPath(folder, c.url, c.name), folder + "/" + c.proposal);
    }
}

}  // namespace
