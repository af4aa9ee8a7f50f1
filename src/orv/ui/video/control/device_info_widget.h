// The modal dialog with one camera's details: the picture of its model,
// title, service-plan level, online state, base information (model,
// department, serial number, product key) and network information (network
// name, signal strength, IP and MAC address).
//
// The cached device record fills most of it at once; three requests complete
// it: the device's current details (product picture URL and model), the
// camera's answer to "GetWifiInfo", and the download of the product picture.
// Details and service answers are taken only when their context is this
// dialog; the download (which carries no context) is matched by its URL.
//
// The picture is kept per account and product in the data folder:
// "<data folder>/<qid><product key>.jpg". The product key comes from the
// platform, so it goes through safe_file_name_part: a "/" or ".." in it must
// not move the file out of the folder.
#pragma once

#include <QDialog>
#include <QList>
#include <QPixmap>

#include <memory>
#include <string>

#include "orv/config/data_config.h"
#include "orv/ui/common/sender_actions.h"

class FramelessHelper;
class QLabel;
class QTimer;
class orv_api;

namespace Ui {
class DeviceInfoWidget;
}  // namespace Ui

class DeviceInfoWidget : public QDialog {
    Q_OBJECT
public:
    static constexpr int kCursorTickMs = 200;
    static constexpr int kTitleHeight = 50;
    static constexpr int kIconSize = 60;

    // `data` (null: the process's cache) sends the requests; `api` (null:
    // the process's facade) downloads the picture; `dataDir` (empty: the
    // program's data folder) and `qid` (empty: the signed-in account) name
    // the picture file.
    DeviceInfoWidget(QWidget* parent, std::shared_ptr<orv_device_data_t> device, data_config_t* data = nullptr,
                     orv_api* api = nullptr, const std::string& dataDir = std::string(),
                     const std::string& qid = std::string());
    ~DeviceInfoWidget() override;

    // Runs the dialog modally over `parent` and deletes it; always false.
    static bool showInfo(QWidget* parent, std::shared_ptr<orv_device_data_t> device, data_config_t* data = nullptr,
                         orv_api* api = nullptr);

    // The file that keeps the product picture: "<dataDir>/<qid><safe product key>.jpg".
    static std::string picturePath(const std::string& dataDir, const std::string& qid, const std::string& productKey);

    const std::string& picturePath() const { return picturePath_; }
    QLabel* valueLabel(const char* objectName) const;

public slots:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void onClicked();

private:
    void closeDialog();
    void onInfoFinished(int64_t entId, int64_t groupId, std::string productKey, std::string deviceName,
                        std::string token, std::shared_ptr<orv_data<std::shared_ptr<orv_device_data_t>>> result);
    void onServiceFinished(std::string productKey, std::string deviceName, std::string token, std::string identifier,
                           std::string input,
                           std::shared_ptr<orv_data<std::shared_ptr<iot_invoke_service_result_t>>> result);
    void onDownloadFinished(std::shared_ptr<orv_data<std::pair<std::string, std::string>>> result);
    void updateCursor();

    Ui::DeviceInfoWidget* ui_;
    data_config_t* data_;
    orv_api* api_;
    FramelessHelper* frameless_ = nullptr;
    bool result_ = false;
    std::shared_ptr<orv_device_data_t> device_;
    std::string picturePath_;
    QList<QLabel*> valueLabels_;
    QTimer* cursorTimer_ = nullptr;
    QPixmap levels_[5];
    // What each button does, looked up by onClicked.
    SenderActions<> clickHandlers_;
};
