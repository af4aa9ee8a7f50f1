// The tab model: descriptors, the page base class and the built-in pages.
#include <QLabel>
#include <QSignalSpy>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

#include "gui_test_env.h"
#include "orv/config/app_config.h"
#include "orv/config/data_config.h"
#include "orv/ui/main/builtin_pages.h"
#include "orv/ui/shell/tab_page_info.h"
#include "orv/ui/shell/tab_page_widget.h"
#include "orv/ui/web/page_channel_watch.h"
#include "orv/ui/web/web_page_cookie.h"

// Checks the data that describes a tab and the widgets built from it. The built-in descriptors
// come from static functions that hand out pointers, so what one test sees depends on the host
// name held in the process-wide configuration when they were first asked for. A page widget is
// then given changed descriptors to see which changes it accepts, and the built-in pages and tab
// header parts are driven through their child widgets and signals. The home page test also touches
// process-wide load timings and cookie tables, and puts both back before it ends.
TEST(TabPageInfoTest, DefaultDescriptorIsClosableNotExclusiveAndInvalid) {
    TabPageInfo info;
    EXPECT_TRUE(info.closable);
    EXPECT_FALSE(info.exclusive);
    EXPECT_FALSE(info.isValid());
    // An id alone is not enough. Once the name is set too the descriptor counts as valid, although
    // url is never set here.
    info.id = "x";
    EXPECT_FALSE(info.isValid());
    info.name = "y";
    EXPECT_TRUE(info.isValid());
}

TEST(TabPageInfoTest, BuiltInDescriptors) {
    // The host must be in place before the table below is filled, because its third row calls
    // homePage(), which builds its url from the host on the first call in the process.
    app_config_t::instance()->platform.web_host = "http://web.example";
    struct Case {
        TabPageInfo* info;
        const char* id;
        const char* name;
        const char* url;
        bool closable, exclusive;
    } cases[] = {
        {TabPageInfo::loadingPage(), "loading", "加载", "", false, true},
        {TabPageInfo::failedPage(), "failed", "错误", "", false, true},
        {TabPageInfo::homePage(), "home", "企业工作台", "http://web.example/console/#/managelist", false, false},
        {TabPageInfo::messagePage(), "message", "消息", "", true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.info->id, QString::fromUtf8(c.id));
        EXPECT_EQ(c.info->name, QString::fromUtf8(c.name)) << c.id;
        EXPECT_EQ(c.info->url, QString::fromUtf8(c.url)) << c.id;
        EXPECT_EQ(c.info->closable, c.closable) << c.id;
        EXPECT_EQ(c.info->exclusive, c.exclusive) << c.id;
    }
    EXPECT_EQ(TabPageInfo::homePage()->icon, QString(":images/icon_home.png"));
    // Taken once: a later change of the host does not follow.
    app_config_t::instance()->platform.web_host = "http://other.example";
    EXPECT_EQ(TabPageInfo::homePage()->url, QString("http://web.example/console/#/managelist"));
}

TEST(TabPageInfoTest, EnterpriseDescriptorIsRewrittenAtEveryCall) {
    app_config_t::instance()->platform.web_host = "http://web.example";
    // The first argument picks the address, true for chosecompany and false for create. The second
    // sets closable and the third exclusive.
    TabPageInfo* a = TabPageInfo::enterprisePage(true, false, true);
    EXPECT_EQ(a->url, QString("http://web.example/console/#/company/chosecompany"));
    EXPECT_FALSE(a->closable);
    EXPECT_TRUE(a->exclusive);
    // This call overwrites the object that `a` points to, so the checks on the first result have
    // to come before it.
    TabPageInfo* b = TabPageInfo::enterprisePage(false, true, false);
    EXPECT_EQ(a, b);
    EXPECT_EQ(b->id, QString("enterprise_create"));
    EXPECT_EQ(b->name, QString("创建企业"));
    EXPECT_EQ(b->url, QString("http://web.example/console/#/company/create"));
    EXPECT_TRUE(b->closable);
    EXPECT_FALSE(b->exclusive);
}

TEST(TabPageWidgetTest, UpdatePageInfoComparesUrlNameAndExtend) {
    TabPageInfo base;
    base.id = "p";
    base.name = "n";
    base.url = "u";
    TabPageWidget page(nullptr, &base);
    // A null descriptor is answered with false and is not dereferenced.
    EXPECT_FALSE(page.updatePageInfo(nullptr));

    struct Case {
        const char* what;
        std::function<void(TabPageInfo&)> change;
        // What updatePageInfo() should return, which also decides whether the page takes the new
        // descriptor.
        bool reload;
    } cases[] = {
        {"same", [](TabPageInfo&) {}, false},
        {"icon", [](TabPageInfo& i) { i.icon = "other"; }, false},
        {"closable", [](TabPageInfo& i) { i.closable = false; }, false},
        {"exclusive", [](TabPageInfo& i) { i.exclusive = true; }, false},
        {"url", [](TabPageInfo& i) { i.url = "u2"; }, true},
        {"name", [](TabPageInfo& i) { i.name = "n2"; }, true},
        {"extend", [](TabPageInfo& i) { i.extend = "{\"a\":1}"; }, true},
    };
    for (const Case& c : cases) {
        // Each row gets a fresh page, so a change accepted in one row cannot affect the next
        // comparison.
        TabPageWidget p(nullptr, &base);
        TabPageInfo other = base;
        c.change(other);
        if (c.reload) {
            // Fields that alone do not count are taken over with the rest.
            other.icon = "i2";
            other.closable = false;
        }
        EXPECT_EQ(p.updatePageInfo(&other), c.reload) << c.what;
        const TabPageInfo& now = p.pageInfo();
        // A descriptor is taken whole or not at all. In the "icon" row the call returns false and
        // the page keeps the base icon, not "other"; in the "url" row it returns true and the page
        // has "u2" along with icon "i2" and closable false.
        const TabPageInfo& expected = c.reload ? other : base;
        EXPECT_EQ(now.url, expected.url) << c.what;
        EXPECT_EQ(now.name, expected.name) << c.what;
        EXPECT_EQ(now.extend, expected.extend) << c.what;
        EXPECT_EQ(now.icon, expected.icon) << c.what;
        EXPECT_EQ(now.closable, expected.closable) << c.what;
        EXPECT_EQ(now.exclusive, expected.exclusive) << c.what;
    }
}

TEST(BuiltinPagesTest, FailedPageRetryLinkIsReEmitted) {
    FailedPageWidget page(nullptr, TabPageInfo::failedPage());
    EXPECT_EQ(page.objectName(), QString("FailedPageWidget"));
    QLabel* label = page.findChild<QLabel*>("failedView");
    ASSERT_TRUE(label);
    EXPECT_TRUE(label->text().contains("<a style=color:#2177ff; href=retry>重试</a>")) << label->text().toStdString();
    EXPECT_EQ(label->contextMenuPolicy(), Qt::NoContextMenu);
    // The spy has to be connected before the label's signal is emitted, since it records only
    // later emissions. Emitting on the label stands in for a click on the link and shows that the
    // page passes the href on unchanged.
    QSignalSpy spy(&page, &FailedPageWidget::linkActivated);
    emit label->linkActivated("retry");
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), QString("retry"));
}

TEST(BuiltinPagesTest, LoadingPageShowsSpinnerAndText) {
    LoadingPageWidget page(nullptr, TabPageInfo::loadingPage());
    // Children are looked up by object name, so renaming them in the page makes this lookup return
    // null.
    QLabel* label = page.findChild<QLabel*>("label");
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), QString("   加载中，请稍等..."));
    QWidget* spinner = page.findChild<QWidget*>("widget");
    ASSERT_TRUE(spinner);
    EXPECT_GE(spinner->minimumWidth(), 80);
}

TEST(BuiltinPagesTest, HomePageReloadsWhenAppListChanges) {
    // A load that shows no document of its own is given up after this bound
    // (the page's server may merely be slow): shortened, so the failed page
    // comes soon.
    PageChannelWatch::timings().loadBound = 5000;
    {
        // The inner scope destroys the page before the timings are restored and the cookies
        // cleared, so neither happens while it is still alive.
        HomeWebWidget page(nullptr, TabPageInfo::homePage());
        // The page's host does not exist: its loads fail until the failed
        // page shows, which only a reload replaces by the loading page.
        EXPECT_TRUE(gui_test::waitFor([&page]() { return page.currentPage() == WebPageWidget::Failed; }, 60000));
        emit data_config_t::instance()->app_list_changed("app", 1);
        // No events are handled between the emit and this check, so the page has to switch to
        // Loading within the signal's delivery.
        EXPECT_EQ(page.currentPage(), WebPageWidget::Loading);
    }
    // This assigns the default timings, not values saved earlier, so a bound set before this test
    // is not brought back.
    PageChannelWatch::timings() = PageChannelWatch::Timings();
    // The cookie tables are process-wide: the main window's tests start
    // without this page's names and values.
    WebPageCookie::clearAll();
}

TEST(BuiltinPagesTest, TabHeaderWidgets) {
    TabIconTextWidget caption(nullptr, "标签");
    EXPECT_EQ(caption.text(), QString("标签"));
    QToolButton* icon = caption.findChild<QToolButton*>("icon");
    ASSERT_TRUE(icon);
    caption.setSelected(true);
    // Selection shows in the icon's height limit: 14 when selected, 0 when not. The button itself
    // stays in place and the caption text is unaffected.
    EXPECT_EQ(icon->maximumHeight(), 14);
    caption.setSelected(false);
    EXPECT_EQ(icon->maximumHeight(), 0);
    EXPECT_EQ(caption.text(), QString("标签"));
    QSignalSpy clicked(&caption, &TabIconTextWidget::clicked);
    // click() works on an enabled button even if it is not visible, so the collapsed icon still
    // makes the caption emit its own clicked signal.
    icon->click();
    EXPECT_EQ(clicked.count(), 1);

    // The string given here comes back as the argument of clicked, which lets a receiver tell
    // which page is to be closed.
    TabCloseButton close(nullptr, "page-1");
    EXPECT_EQ(close.size(), QSize(26, 14));
    QSignalSpy closeSpy(&close, &TabCloseButton::clicked);
    close.findChild<QToolButton*>("closeBtn")->click();
    ASSERT_EQ(closeSpy.count(), 1);
    EXPECT_EQ(closeSpy.at(0).at(0).toString(), QString("page-1"));
}
