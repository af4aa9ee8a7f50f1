// The demo settings page (offscreen): filled from the account's file, its
// checks before loading, loading that Cancel ends (also when a group's list
// never completes), and the application keys, which act only while the page
// is visible in the active window.
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QTreeWidget>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "common/utils/file_utils.h"
#include "demo_test_env.h"
#include "key_press.h"
#include "orv/config/user_config.h"
#include "orv/ui/shell/app_init.h"
#include "orv/ui/video/demo/demo_device_widget.h"
#include "orv/ui/video/demo/demo_living_dialog.h"
#include "orv/ui/video/demo/demo_setting.h"
#include "orv/ui/video/demo/demo_video_living_widget.h"

using namespace data_test;
using namespace demo_test;
using namespace live_test;

namespace {

class DemoPage : public DemoFixture {
protected:
    void SetUp() override {
        DemoFixture::SetUp();
        if (HasFatalFailure()) return;
        AppInit::registerMetaTypes();
        qApp->installEventFilter(AppInit::instance());
    }
    void TearDown() override {
        qApp->removeEventFilter(AppInit::instance());
        window_.reset();
        DemoFixture::TearDown();
    }
    // Writes the account's file, then shows a page in a window of its own,
    // made active. Displays are recorded and closed at once.
    DemoSetting* makePage(const std::string& config) {
        if (!config.empty()) {
            make_dirs((user_config_t::instance()->user_folder + "/").c_str());
            write_text(DemoDeviceManager::configPath(), config);
        }
        window_.reset(new QWidget());
        auto* layout = new QVBoxLayout(window_.get());
        page_ = new DemoSetting(window_.get(), nullptr, manager_.get(), hub_.get());
        layout->addWidget(page_);
        page_->setDisplayRunner([this](DemoLivingDialog* display) {
            ++displays_;
            demoModeSeen_ = hub_->isDemoMode();
            QTimer::singleShot(0, display, &QDialog::close);
            display->exec();
        });
        window_->show();
        QApplication::setActiveWindow(window_.get());
        EXPECT_TRUE(wait_until([&] { return window_->isActiveWindow(); }, 3000));
        return page_;
    }
    template <class T>
    T* child(const char* name) {
        return page_->findChild<T*>(QString::fromLatin1(name));
    }
    bool focused(const char* name) { return window_->focusWidget() == child<QWidget>(name); }

    std::unique_ptr<QWidget> window_;
    DemoSetting* page_ = nullptr;
    int displays_ = 0;
    bool demoModeSeen_ = false;
};

const char* const kStored =
    R"({"win_title": "Hall", "group1_id": 9007199254741002, "group2_id": 9007199254741003,
        "group1_page_size": 1, "group2_page_size": 3, "only_show_online": true})";

}  // namespace

TEST_F(DemoPage, ShowsTheStoredChoiceAndOpensTheDisplay) {
    makePage(kStored);
    EXPECT_EQ(QStringLiteral("Hall"), child<QLineEdit>("eidtTitle")->text());
    EXPECT_EQ(QStringLiteral("1"), child<QLineEdit>("editGroup1PageSize")->text());
    EXPECT_EQ(QStringLiteral("3"), child<QLineEdit>("editGroup2PageSize")->text());
    EXPECT_EQ(QStringLiteral("Branch A"), child<QPushButton>("btnSelectGroup1")->text());
    EXPECT_EQ(QStringLiteral("Branch B"), child<QPushButton>("btnSelectGroup2")->text());
    EXPECT_TRUE(child<QCheckBox>("checkOnlyOnline")->isChecked());

    child<QLineEdit>("eidtTitle")->setText(QStringLiteral("Lobby"));
    child<QPushButton>("btnCommonOk")->click();
    EXPECT_EQ(1, displays_);
    EXPECT_TRUE(demoModeSeen_);
    EXPECT_FALSE(hub_->isDemoMode());
    EXPECT_EQ(QStringLiteral("确定"), child<QPushButton>("btnCommonOk")->text());
    for (QWidget* w : page_->lockableWidgets()) EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_EQ("Lobby", parse(read_file(DemoDeviceManager::configPath()))["win_title"].asString());
    DemoDeviceManager::device_list_t list;
    EXPECT_EQ(6, manager_->getGroupDevices(kGroupA, list));
}

TEST_F(DemoPage, RefusesAnIncompleteForm) {
    const struct {
        const char* name;
        const char* title;
        const char* size1;
        const char* size2;
        const char* focus;
    } cases[] = {
        {"no title", "", "3", "3", "eidtTitle"},
        {"page size from the file", "T", "5", "3", "editGroup1PageSize"},
        {"the validator's bar", "T", "3", "|", "editGroup2PageSize"},
        {"not a number", "T", "x", "3", "editGroup1PageSize"},
    };
    makePage(kStored);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        remove(DemoDeviceManager::configPath().c_str());
        child<QLineEdit>("eidtTitle")->setText(QString::fromUtf8(c.title));
        // Set as the file would, past the validator.
        child<QLineEdit>("editGroup1PageSize")->setText(QString::fromUtf8(c.size1));
        child<QLineEdit>("editGroup2PageSize")->setText(QString::fromUtf8(c.size2));
        child<QPushButton>("btnCommonCancel")->setFocus();
        child<QPushButton>("btnCommonOk")->click();
        EXPECT_TRUE(focused(c.focus));
        EXPECT_EQ(0, displays_);
        EXPECT_FALSE(file_exists(DemoDeviceManager::configPath().c_str()));
    }
    // The validator takes 1, 3 and the bar of its character class only.
    QLineEdit* size = child<QLineEdit>("editGroup1PageSize");
    size->clear();
    QTest::keyClicks(size, QStringLiteral("2"));
    EXPECT_EQ(QString(), size->text());
    QTest::keyClicks(size, QStringLiteral("|"));
    EXPECT_EQ(QStringLiteral("|"), size->text());
}

// With no stored choice the groups are 0 (no group), not unset: OK saves and
// opens a display with two empty panels.
TEST_F(DemoPage, NoStoredChoiceOpensEmptyPanels) {
    remove(DemoDeviceManager::configPath().c_str());
    makePage(std::string());
    page_->setDisplayRunner([this](DemoLivingDialog* display) {
        ++displays_;
        QTimer::singleShot(0, display, [display] {
            for (DemoVideoLivingWidget* p : {display->panel1(), display->panel2()}) {
                EXPECT_EQ(QStringLiteral("1/0"), p->label("labelPageInfo")->text());
                EXPECT_FALSE(p->button("btnPrePage")->isEnabled());
                EXPECT_FALSE(p->button("btnNextPage")->isEnabled());
                EXPECT_EQ(QStringLiteral("加载设备"), p->button("btnSelect")->text());
            }
            display->close();
        });
        display->exec();
    });
    child<QLineEdit>("eidtTitle")->setText(QStringLiteral("T"));
    child<QPushButton>("btnCommonOk")->click();
    EXPECT_EQ(1, displays_);
    EXPECT_TRUE(file_exists(DemoDeviceManager::configPath().c_str()));
}

// A group whose list never completes: the page shows the loading state,
// Cancel (or Esc) ends it, no display opens and the choice is saved.
TEST_F(DemoPage, CancelEndsALoadingThatWouldNotFinish) {
    breakList(kGroupA, "stall");
    makePage(kStored);
    for (const char* how : {"button", "esc"}) {
        SCOPED_TRACE(how);
        remove(DemoDeviceManager::configPath().c_str());
        bool sawLoading = false;
        QTimer::singleShot(400, [&] {
            sawLoading =
                page_->isLoading() && child<QPushButton>("btnCommonOk")->text() == QStringLiteral("正在加載") &&
                !child<QLineEdit>("eidtTitle")->isEnabled() && !child<QPushButton>("btnSelectGroup1")->isEnabled() &&
                child<QPushButton>("btnCommonCancel")->isEnabled();
            // Enter while loading clicks the disabled OK: nothing.
            QTest::keyClick(window_.get(), Qt::Key_Enter, Qt::KeypadModifier);
            if (std::string(how) == "esc")
                QTest::keyClick(window_.get(), Qt::Key_Escape);
            else
                QTest::mouseClick(child<QPushButton>("btnCommonCancel"), Qt::LeftButton);
        });
        QElapsedTimer t;
        t.start();
        child<QPushButton>("btnCommonOk")->click();
        EXPECT_LT(t.elapsed(), 5000);
        EXPECT_TRUE(sawLoading);
        EXPECT_FALSE(page_->isLoading());
        EXPECT_EQ(0, displays_);
        EXPECT_EQ(QStringLiteral("确定"), child<QPushButton>("btnCommonOk")->text());
        EXPECT_TRUE(child<QLineEdit>("eidtTitle")->isEnabled());
        EXPECT_TRUE(file_exists(DemoDeviceManager::configPath().c_str()));
    }
}

// The tab closed while its groups load: the loading ends with the page,
// which is not touched afterwards.
TEST_F(DemoPage, ClosingThePageWhileLoadingEndsTheLoading) {
    breakList(kGroupA, "stall");
    makePage(kStored);
    QTimer::singleShot(300, [this] {
        EXPECT_TRUE(page_->isLoading());
        window_.reset();
    });
    QElapsedTimer t;
    t.start();
    child<QPushButton>("btnCommonOk")->click();
    EXPECT_FALSE(window_);
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_EQ(0, displays_);
    EXPECT_FALSE(hub_->isDemoMode());
}

// Keypad Enter starts the loading only on the page the user looks at: not
// from another window, not while the page's tab is hidden.
TEST_F(DemoPage, KeysActOnlyWhileVisibleInTheActiveWindow) {
    makePage(kStored);
    QWidget other;
    other.resize(200, 100);
    other.show();
    QApplication::setActiveWindow(&other);
    ASSERT_TRUE(wait_until([&] { return other.isActiveWindow(); }, 3000));
    QTest::keyClick(&other, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(0, displays_);
    EXPECT_EQ(0, listRequests(kGroupA));

    QApplication::setActiveWindow(window_.get());
    ASSERT_TRUE(wait_until([&] { return window_->isActiveWindow(); }, 3000));
    page_->hide();
    QTest::keyClick(window_.get(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(0, displays_);

    page_->show();
    QTest::keyClick(window_.get(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(1, displays_);
}

// The display draws no default button: Return and the keypad Enter neither
// close it nor open a panel's group list.
TEST_F(DemoPage, DisplayTakesNoEnterKey) {
    for (const key_test::EnterKey& key : key_test::kEnterKeys) {
        SCOPED_TRACE(key.name);
        DemoLivingDialog display(nullptr, manager_.get(), hub_.get());
        ASSERT_TRUE(key_test::activate(&display));
        key_test::ClickLog clicks(&display);
        key_test::press(&display, key.key, key.modifiers);
        EXPECT_TRUE(clicks.names.isEmpty()) << clicks.names.join(',').toStdString();
        EXPECT_TRUE(display.isVisible());
    }
}

TEST_F(DemoPage, GroupTreePicksEachPanelsGroup) {
    makePage(std::string());
    DemoDeviceWidget* tree = page_->groupTree();
    child<QPushButton>("btnSelectGroup2")->click();
    ASSERT_TRUE(wait_until([&] { return tree->isVisible() && tree->groupItem(kGroupB); }, 3000));
    EXPECT_EQ(child<QPushButton>("btnSelectGroup2")->width(), tree->width());
    EXPECT_EQ(250, tree->height());
    // Group-only, the whole tree below the enterprise's root.
    QTreeWidgetItem* a = tree->groupItem(kGroupA);
    ASSERT_TRUE(a);
    EXPECT_EQ(QStringLiteral("Branch A(3/6)"), a->text(0));
    EXPECT_EQ(nullptr, tree->groupItem(kGroupRoot));
    EXPECT_EQ(1, a->childCount());  // Floor 1, no devices

    // A click on the row's text picks it; within its icon it only expands.
    const QRect row = tree->tree()->visualItemRect(a);
    QTest::mouseClick(tree->tree()->viewport(), Qt::LeftButton, {}, row.topLeft() + QPoint(10, row.height() / 2));
    EXPECT_TRUE(a->isExpanded());
    EXPECT_TRUE(tree->isVisible());
    EXPECT_EQ(0, page_->group2Id());
    QTest::mouseClick(tree->tree()->viewport(), Qt::LeftButton, {}, row.topLeft() + QPoint(80, row.height() / 2));
    EXPECT_FALSE(tree->isVisible());
    EXPECT_EQ(kGroupA, page_->group2Id());
    EXPECT_EQ(QStringLiteral("Branch A"), child<QPushButton>("btnSelectGroup2")->text());
    EXPECT_EQ(0, page_->group1Id());
}

// The program's style sheet reaches the pages by their class and object
// names.
TEST_F(DemoPage, ProgramStyleSheetStylesThePages) {
    QFile file(QStringLiteral(":/files/stylesheet.css"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(file.readAll()));
    makePage(std::string());
    EXPECT_TRUE(wait_until([&] { return child<QPushButton>("btnSelectGroup1")->height() == 32; }, 3000))
        << child<QPushButton>("btnSelectGroup1")->height();
    {
        DemoLivingDialog display(nullptr, manager_.get(), hub_.get());
        // Wider than the offscreen screen: room for every tool at its full width.
        display.resize(1600, 900);
        QLabel* title = display.findChild<QLabel*>(QStringLiteral("labelTitle"));
        EXPECT_TRUE(wait_until([&] { return display.panel1()->button("btnSelect")->width() == 216; }, 3000))
            << display.panel1()->button("btnSelect")->width();
        EXPECT_EQ(32, title->font().pixelSize());
        EXPECT_EQ(32, display.panel1()->button("btnSelect")->height());
        EXPECT_EQ(QSize(118, 32), display.panel2()->button("btnLoopPlay")->size());
        EXPECT_EQ(QSize(12, 12), display.panel1()->button("btnSelect")->iconSize());
        display.close();
    }
    qApp->setStyleSheet(QString());
}

// The pop-up tree follows the cache's tree: a removed department loses its
// item with its children's; with a root set, only that department's own
// notices count.
TEST_F(DemoPage, GroupTreeFollowsTheCachedTree) {
    DemoDeviceWidget tree(nullptr, manager_.get(), hub_.get());
    tree.setRootGroup(0);
    tree.show();
    ASSERT_TRUE(wait_until([&] { return tree.groupItem(kGroupA1) != nullptr; }, 3000));
    ASSERT_TRUE(cache_->remove_group(kGroupA));
    EXPECT_EQ(nullptr, tree.groupItem(kGroupA));
    EXPECT_EQ(nullptr, tree.groupItem(kGroupA1));
    EXPECT_NE(nullptr, tree.groupItem(kGroupB));
    tree.hide();

    // Rooted at a department: it is the single top-level item, with its
    // devices (not group-only); another department's notice changes nothing.
    load_devices(kGroupB);
    tree.setGroupOnly(false);
    tree.setRootGroup(kGroupB);
    tree.show();
    ASSERT_TRUE(wait_until([&] { return tree.groupItem(kGroupB) != nullptr; }, 3000));
    ASSERT_EQ(1, tree.tree()->topLevelItemCount());
    EXPECT_EQ(6, tree.groupItem(kGroupB)->childCount());
    EXPECT_TRUE(tree.groupItem(kGroupB)->isExpanded());
    tree.onGroupTreeChanged(0, kChangeReset);
    tree.onGroupTreeChanged(kGroupRoot, kChangeReset);
    EXPECT_EQ(1, tree.tree()->topLevelItemCount());
    QTreeWidgetItem* b = tree.groupItem(kGroupB);
    tree.onGroupTreeChanged(kGroupB, kChangeDetails);
    EXPECT_EQ(b, tree.groupItem(kGroupB));  // refreshed in place
    EXPECT_EQ(6, b->childCount());
}
