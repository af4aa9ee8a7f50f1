// The loop-play interval dialog, the certification tip and the device
// information dialog (picture file name kept inside the data folder,
// answers taken only for this dialog).
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>

#include "live_test_env.h"
#include "orv/ui/shell/app_init.h"
#include "orv/ui/video/control/device_info_widget.h"
#include "orv/ui/video/video_tip_dialogs.h"
#include "signal_catcher.h"

using namespace data_test;
using namespace live_test;

TEST(LoopPlaySettingTest, RangeAndKeys) {
    for (const char* bad : {"19", "3601"}) {
        LoopPlaySetting d(nullptr, 20);
        d.findChild<QLineEdit*>("editValue")->setText(bad);
        d.findChild<QPushButton*>("btnCommonOk")->click();
        EXPECT_TRUE(d.isErrorShown()) << bad;
        EXPECT_EQ(0, d.result());
        EXPECT_EQ(QStringLiteral("color: #f5222d"), d.findChild<QLabel*>("label_tip")->styleSheet());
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
    LoopPlaySetting d(nullptr, 45);
    emit AppInit::instance()->keyPressed(QStringLiteral("enter"));
    EXPECT_EQ(45, d.result());
    emit AppInit::instance()->keyPressed(QStringLiteral("esc"));
    EXPECT_EQ(0, d.result());
}

namespace {

class LiveDialogs : public LiveFixture {};

}  // namespace

TEST_F(LiveDialogs, CertificationTipOpensTheSettingsPage) {
    LimitTipWidget tip(nullptr, hub_.get(), cache_.get());
    const bool creator = cache_->is_ent_creator();
    EXPECT_EQ(creator ? QStringLiteral("根据信息安全规定，请完成安全认证")
                      : QStringLiteral("根据信息安全规定，请联系创建者完成安全认证"),
              tip.findChild<QLabel*>("labelInfo")->text());
    EXPECT_EQ(!creator, tip.findChild<QPushButton*>("btnCommonOk")->isHidden());
    QSignalSpy open(hub_.get(), &VideoDataManager::onOpenPageEx);
    QTest::keyClick(&tip, Qt::Key_Return);
    EXPECT_TRUE(tip.result());
    ASSERT_EQ(1, open.count());
    const Json::Value page = parse(open[0][0].toString().toStdString());
    EXPECT_EQ("set/add", page["id"].asString());
    EXPECT_EQ(sim().base_url() + "/console/#/set/companyinfo", page["url"].asString());
}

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
    load_devices(kGroupA);
    auto device = cache_->get_device("dev-000001");
    ASSERT_TRUE(device);
    device->vip_level = 3;
    // The details fail (so the picture comes from the record's address, on
    // the simulator) and the camera answers with its network.
    const std::string logo = sim().base_url() + "/no-such-picture.png";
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
    wifi["body"]["data"]["result"] = R"({"ErrorNO":0,"IP":"","RSSI":"80","SSID":"office","MAC":"aa:bb"})";
    script(wifi);
    auto service = catch_signal(cache_.get(), &data_config_t::device_async_invoke_service_finish);
    auto download = catch_signal(api_->worker(), &orv_worker::download_file_finished);
    DeviceInfoWidget d(nullptr, device, cache_.get(), api_.get(), dir_.path(), kQid);
    EXPECT_EQ(dir_.path() + "/10001pk_cam01.jpg", d.picturePath());
    EXPECT_EQ(QStringLiteral("Camera 1"), d.findChild<QLabel*>("labelTitle")->text());
    EXPECT_EQ(QStringLiteral("在线"), d.findChild<QLabel*>("labelStatus")->text());
    EXPECT_EQ(QStringLiteral("SN000001"), d.valueLabel("labelSN")->text());
    EXPECT_EQ(QStringLiteral("Branch A"), d.valueLabel("labelGroup")->text());
    ASSERT_TRUE(service->wait());
    EXPECT_TRUE(wait_until([&] { return d.valueLabel("labelRSSI")->text() == "80%"; }, 5000));
    EXPECT_EQ(QStringLiteral("-"), d.valueLabel("labelIP")->text());
    EXPECT_EQ(QStringLiteral("office"), d.valueLabel("labelSSID")->text());
    ASSERT_TRUE(download->wait(1, 30000));
    EXPECT_EQ(logo, download->result()->data.first);
    // A service answer asked for by someone else changes nothing.
    auto foreign = std::make_shared<orv_data<std::shared_ptr<iot_invoke_service_result_t>>>();
    foreign->data = std::make_shared<iot_invoke_service_result_t>();
    std::snprintf(foreign->data->result, sizeof(foreign->data->result), "%s", R"({"SSID":"other"})");
    emit cache_->device_async_invoke_service_finish("pk_cam01", "SN000001", "t", "GetWifiInfo", "null", foreign);
    EXPECT_EQ(QStringLiteral("office"), d.valueLabel("labelSSID")->text());
    // Escape closes it through its close button.
    d.show();
    QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_FALSE(d.isVisible());
}
