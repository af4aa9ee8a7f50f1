// The loop-play interval dialog, the certification tip and the device
// information dialog (picture file name kept inside the data folder,
// answers taken only for this dialog).
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "key_press.h"
#include "live_test_env.h"
#include "orv/ui/shell/app_init.h"
#include "orv/ui/video/control/device_info_widget.h"
#include "orv/ui/video/video_tip_dialogs.h"
#include "signal_catcher.h"

using namespace data_test;
using namespace live_test;

// Checks both sides of each limit: 19 and 3601 are refused and leave the result at 0, while 20 and
// 3600 are accepted and become the result.
TEST(LoopPlaySettingTest, RangeAndKeys) {
    for (const char* bad : {"19", "3601"}) {
        LoopPlaySetting d(nullptr, 20);
        d.findChild<QLineEdit*>("editValue")->setText(bad);
        d.findChild<QPushButton*>("btnCommonOk")->click();
        EXPECT_TRUE(d.isErrorShown()) << bad;
        EXPECT_EQ(0, d.result());
        EXPECT_EQ(QStringLiteral("color: #f5222d"), d.findChild<QLabel*>("label_tip")->styleSheet());
        // Changing the text is enough to take the error back; no second click on the button is
        // needed.
        d.findChild<QLineEdit*>("editValue")->setText("30");
        EXPECT_FALSE(d.isErrorShown());
        EXPECT_EQ(QStringLiteral("color: #000000"), d.findChild<QLabel*>("label_tip")->styleSheet());
    }
    for (const char* good : {"20", "3600"}) {
        LoopPlaySetting d(nullptr, 20);
        d.findChild<QLineEdit*>("editValue")->setText(good);
        d.findChild<QPushButton*>("btnCommonOk")->click();
        EXPECT_EQ(QString(good).toInt(), d.result());
    }
    // The key names are emitted straight from AppInit here, so neither an event filter nor focus
    // is involved. Both signals go to the same dialog: enter sets the result to its starting value
    // 45, and esc then replaces that with 0.
    LoopPlaySetting d(nullptr, 45);
    emit AppInit::instance()->keyPressed(QStringLiteral("enter"));
    EXPECT_EQ(45, d.result());
    emit AppInit::instance()->keyPressed(QStringLiteral("esc"));
    EXPECT_EQ(0, d.result());
}

namespace {

// Whether the label shows some of its text in the colour: the hint is drawn,
// not only styled.
bool drawsIn(QLabel* label, const QColor& colour) {
    // The comparison is exact, so blended pixels at the edges of the glyphs do not count; one
    // pixel of the full colour is enough. An empty image gives false.
    const QImage image = label->grab().toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == colour) return true;
    return false;
}

// The application's key filter, as the program installs it, for one test.
class KeyFilter {
public:
    // The filter sits on the application object and would outlast the test, so the destructor
    // takes it off again. Declare it before the dialogs of a test, so that it is still installed
    // while they exist.
    KeyFilter() { qApp->installEventFilter(AppInit::instance()); }
    ~KeyFilter() { qApp->removeEventFilter(AppInit::instance()); }
};

}  // namespace

// Return and the keypad Enter in the interval field act as 确定, with one
// click per press: a value in range closes the dialog with it, one out of
// range keeps it open with the hint in red. Escape then cancels.
TEST(LoopPlaySettingTest, EnterKeysInTheFieldActAsOk) {
    KeyFilter filter;
    // Both ends of the range, a value inside it and one just below it. Each pair of key and value
    // gets a fresh dialog, so no result or error carries over.
    const struct {
        const char* typed;
        bool closes;
    } cases[] = {{"20", true}, {"3600", true}, {"45", true}, {"19", false}};
    for (const key_test::EnterKey& key : key_test::kEnterKeys) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << key.name << " after " << c.typed);
            LoopPlaySetting d(nullptr, 20);
            auto* edit = d.findChild<QLineEdit*>("editValue");
            auto* tip = d.findChild<QLabel*>("label_tip");
            ASSERT_TRUE(key_test::activate(&d));
            // The test is about keys pressed in the field, so a dialog that opens with the focus
            // elsewhere ends it here.
            ASSERT_EQ(edit, QApplication::focusWidget());
            key_test::retype(edit, QString::fromLatin1(c.typed));
            ASSERT_EQ(QString::fromLatin1(c.typed), edit->text());
            // The log starts after the typing and records names in order. A key handled twice, by
            // the filter and again by the dialog, would read "btnCommonOk,btnCommonOk" and fail
            // the comparison.
            key_test::ClickLog clicks(&d);
            key_test::press(&d, key.key, key.modifiers);
            EXPECT_EQ("btnCommonOk", clicks.names.join(',').toStdString());
            EXPECT_EQ(!c.closes, d.isVisible());
            if (c.closes) {
                EXPECT_EQ(QString::fromLatin1(c.typed).toInt(), d.result());
                continue;
            }
            // Only 19 gets this far. The result is 0 both now and after Escape, so the cancel
            // shows in the visibility and the click log instead.
            EXPECT_EQ(0, d.result());
            EXPECT_TRUE(d.isErrorShown());
            EXPECT_TRUE(tip->isVisible());
            EXPECT_EQ(QStringLiteral("*时长范围支持20 - 3600秒"), tip->text());
            // The same red as #f5222d in the style sheet, looked for in the drawn pixels because a
            // style can be set without taking effect.
            EXPECT_TRUE(drawsIn(tip, QColor(0xf5, 0x22, 0x2d)));
            EXPECT_EQ(edit, QApplication::focusWidget());
            key_test::press(&d, Qt::Key_Escape);
            EXPECT_FALSE(d.isVisible());
            EXPECT_EQ(0, d.result());
            // The log still holds the first click, so both names are expected, in the order of the
            // presses.
            EXPECT_EQ("btnCommonOk,btnCommonCancel", clicks.names.join(',').toStdString());
        }
    }
}

namespace {

// Adds nothing to the fixture; it gives the dialog tests a suite name of their own.
class LiveDialogs : public LiveFixture {};

}  // namespace

// Return and the keypad Enter choose 立即认证 for the enterprise's creator,
// whatever has the focus; a tip without that button has nothing for them.
TEST_F(LiveDialogs, CertificationTipTakesEnterOnlyWithItsButton) {
    KeyFilter filter;
    const std::shared_ptr<orv_ent_data_t> ent = cache_->get_current_ent();
    ASSERT_TRUE(ent);
    for (bool isCreator : {true, false}) {
        auto user = std::make_shared<orv_user_data_t>();
        // The creator is whoever has the id stored in the enterprise record, so copying that id
        // into the user switches the role. The ASSERT below confirms that the cache took the
        // change before a tip is built on it.
        std::snprintf(user->qid, sizeof(user->qid), "%s", isCreator ? ent->creator : "someone-else");
        cache_->set_current_user(user, false);
        ASSERT_EQ(isCreator, cache_->is_ent_creator());
        for (const key_test::EnterKey& key : key_test::kEnterKeys) {
            SCOPED_TRACE(testing::Message() << (isCreator ? "creator, " : "not the creator, ") << key.name);
            LimitTipWidget tip(nullptr, hub_.get(), cache_.get());
            EXPECT_EQ(isCreator ? QStringLiteral("根据信息安全规定，请完成安全认证")
                                : QStringLiteral("根据信息安全规定，请联系创建者完成安全认证"),
                      tip.findChild<QLabel*>("labelInfo")->text());
            // isHidden() is asked because the tip is not shown yet: isVisible() would be false for
            // both roles.
            EXPECT_EQ(!isCreator, tip.findChild<QPushButton*>("btnCommonOk")->isHidden());
            ASSERT_TRUE(key_test::activate(&tip));
            // Made anew for each tip, so the count of 1 below belongs to a single key press.
            QSignalSpy open(hub_.get(), &VideoDataManager::onOpenPageEx);
            key_test::ClickLog clicks(&tip);
            key_test::press(&tip, key.key, key.modifiers);
            if (!isCreator) {
                EXPECT_TRUE(clicks.names.isEmpty()) << clicks.names.join(',').toStdString();
                EXPECT_TRUE(tip.isVisible());
                EXPECT_FALSE(tip.result());
                EXPECT_EQ(0, open.count());
                continue;
            }
            EXPECT_EQ("btnCommonOk", clicks.names.join(',').toStdString());
            EXPECT_FALSE(tip.isVisible());
            EXPECT_TRUE(tip.result());
            ASSERT_EQ(1, open.count());
            // The signal's first argument is a JSON text naming the page. Its address begins with
            // the simulator's, which SetUp stored as web_host.
            const Json::Value page = parse(open[0][0].toString().toStdString());
            EXPECT_EQ("set/add", page["id"].asString());
            EXPECT_EQ(sim().base_url() + "/console/#/set/companyinfo", page["url"].asString());
        }
    }
}

// The name is the user id, the product key and ".jpg" joined, with each slash in the key turned
// into an underscore: "/../../etc/x" becomes "_.._.._etc_x". Dots are kept, since without a slash
// ".." is only part of a file name, as in "10001...jpg".
TEST_F(LiveDialogs, PictureFileStaysInTheDataFolder) {
    const struct {
        const char* pk;
        const char* name;
    } cases[] = {
        {"pk_cam01", "/d/10001pk_cam01.jpg"},
        {"/../../etc/x", "/d/10001_.._.._etc_x.jpg"},
        {"..", "/d/10001...jpg"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.name, DeviceInfoWidget::picturePath("/d", "10001", c.pk)) << c.pk;
}

TEST_F(LiveDialogs, DeviceInfoFillsFromTheCacheAndTheCamera) {
    // get_device() below looks in the cache, so the department's list has to be loaded first.
    load_devices(kGroupA);
    auto device = cache_->get_device("dev-000001");
    ASSERT_TRUE(device);
    device->vip_level = 3;
    // The details fail (so the picture comes from the record's address, on
    // the simulator) and the camera answers with its network.
    const std::string logo = sim().base_url() + "/no-such-picture.png";
    // The record is changed before the dialog is built, because the dialog starts its requests
    // from there.
    std::snprintf(device->product_logo, sizeof(device->product_logo), "%s", logo.c_str());
    Json::Value fail;
    fail["path"] = "/v1/device/info";
    fail["status"] = 500;
    fail["body"] = "down";
    script(fail);
    Json::Value wifi;
    wifi["path"] = "/v1/iot/device/invoke_service";
    wifi["body"]["code"] = 0;
    wifi["body"]["msg"] = "ok";
    // The camera's answer is JSON text inside the JSON body. Its empty IP has to show as "-" and
    // its RSSI of "80" as "80%".
    wifi["body"]["data"]["result"] = R"({"ErrorNO":0,"IP":"","RSSI":"80","SSID":"office","MAC":"aa:bb"})";
    script(wifi);
    // Both catchers stand before the dialog is constructed: nothing else in the test starts the
    // requests, so one made later could miss an answer.
    auto service = catch_signal(cache_.get(), &data_config_t::device_async_invoke_service_finish);
    auto download = catch_signal(api_->worker(), &orv_worker::download_file_finished);
    DeviceInfoWidget d(nullptr, device, cache_.get(), api_.get(), dir_.path(), kQid);
    EXPECT_EQ(dir_.path() + "/10001pk_cam01.jpg", d.picturePath());
    EXPECT_EQ(QStringLiteral("Camera 1"), d.findChild<QLabel*>("labelTitle")->text());
    EXPECT_EQ(QStringLiteral("在线"), d.findChild<QLabel*>("labelStatus")->text());
    EXPECT_EQ(QStringLiteral("SN000001"), d.valueLabel("labelSN")->text());
    EXPECT_EQ(QStringLiteral("Branch A"), d.valueLabel("labelGroup")->text());
    ASSERT_TRUE(service->wait());
    // The catcher may see the answer before the dialog has filled its labels, so the first label
    // is polled; the others come from the same answer.
    EXPECT_TRUE(wait_until([&] { return d.valueLabel("labelRSSI")->text() == "80%"; }, 5000));
    EXPECT_EQ(QStringLiteral("-"), d.valueLabel("labelIP")->text());
    EXPECT_EQ(QStringLiteral("office"), d.valueLabel("labelSSID")->text());
    ASSERT_TRUE(download->wait(1, 30000));
    EXPECT_EQ(logo, download->result()->data.first);
    // A service answer asked for by someone else changes nothing.
    auto foreign = std::make_shared<orv_data<std::shared_ptr<iot_invoke_service_result_t>>>();
    // Product key, serial number and service name fit this dialog's own camera, so matching on the
    // device alone would let "other" replace "office".
    foreign->data = std::make_shared<iot_invoke_service_result_t>();
    std::snprintf(foreign->data->result, sizeof(foreign->data->result), "%s", R"({"SSID":"other"})");
    emit cache_->device_async_invoke_service_finish("pk_cam01", "SN000001", "t", "GetWifiInfo", "null", foreign);
    EXPECT_EQ(QStringLiteral("office"), d.valueLabel("labelSSID")->text());
    // Escape closes it through its close button.
    d.show();
    // The dialog has to be shown before this, as isVisible() is false for one never shown and the
    // check would pass without the key.
    QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_FALSE(d.isVisible());
}
