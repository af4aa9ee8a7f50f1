/*
 * Builds and runs the camera details dialog. The constructor wires signals, timer and button
 * first, then, given a device, sends two requests and shows the cached values. Answers come back
 * through signals of data_: onServiceFinished fills the network rows, while onInfoFinished
 * refreshes the record and starts the picture download, which ends in onDownloadFinished. These
 * slots share device_ and picturePath_ and do nothing when device_ is null. Closing by button or
 * key takes one route, through clickHandlers_ to closeDialog.
 */
#include "orv/ui/video/control/device_info_widget.h"

#include <QCursor>
#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

#include "common/json/json_helpers.h"
#include "common/utils/file_utils.h"
#include "common/utils/text_utils.h"
#include "orv/config/acount.h"
#include "orv/net/orv_api.h"
#include "orv/ui/common/frameless_helper.h"
#include "orv/ui/common/record_text.h"
#include "orv/ui/common/widget_utils.h"
#include "orv/utils/app_utils.h"
#include "orv/utils/settings_file.h"
#include "orv/ui/resources/pictures.h"
#include "ui_device_info_widget.h"

// onInfoFinished splits this path again into folder and file name for the download, so the name
// part must not bring a folder level of its own.
std::string DeviceInfoWidget::picturePath(const std::string& dataDir, const std::string& qid,
                                          const std::string& productKey) {
    // One name part: the qid is checked at sign-in, the product key comes
    // from the platform and may hold "/" or "..".
    return dataDir + "/" + safe_file_name_part(qid + productKey) + ".jpg";
}

// Everything down to the check of device_ also runs for a null device, so such a dialog still
// opens and closes, with dashes in its rows and the default camera icon.
DeviceInfoWidget::DeviceInfoWidget(QWidget* parent, std::shared_ptr<orv_device_data_t> device, data_config_t* data,
                                   orv_api* api, const std::string& dataDir, const std::string& qid)
    : QDialog(parent),
      ui_(new Ui::DeviceInfoWidget),
      data_(data ? data : data_config_t::instance()),
      api_(api ? api : orv_api::instance()),
      device_(std::move(device)) {
    ui_->setupUi(this);
    // These rows get the "-" placeholder below and the text cursor in updateCursor; title and
    // status are not among them.
    valueLabels_ = {ui_->labelName, ui_->labelGroup, ui_->labelSN, ui_->labenPK,
                    ui_->labelRSSI, ui_->labelSSID,  ui_->labelIP, ui_->labelMac};
    setWindowTitle(QStringLiteral("KavroLumora"));
    // The call replaces the whole flag set, so Qt::Dialog has to be named again beside the
    // frameless hint.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint);
    // Freezes the size the form has just given, so it has to come after setupUi.
    setFixedSize(size());
    // At the form's size the body is laid out as the form has it; a dialog
    // cut shorter by a small screen scrolls it instead of squeezing its rows
    // over each other. The dialog's own background shows through.
    layout()->activate();
    // The height is read after the layout was activated, since only then does bodyArea have its
    // laid-out size.
    ui_->bodyContents->setMinimumHeight(ui_->bodyArea->height());
    ui_->bodyArea->viewport()->setAutoFillBackground(false);
    ui_->bodyContents->setAutoFillBackground(false);
    frameless_ = new FramelessHelper(this);
    frameless_->addWidget(this);
    frameless_->setTitleHeight(kTitleHeight);
    frameless_->setMovable(true);
    frameless_->setResizable(false);
    // Without tracking, Qt delivers mouse moves only while a button is held down.
    setMouseTracking(true);

    // The files count from 1 and the array from 0: level 3 is "3.png" and sits in levels_[2].
    for (int i = 0; i < 5; ++i) levels_[i] = loadPicture(QStringLiteral(":/images/level/%1.png").arg(i + 1));
    cursorTimer_ = new QTimer(this);
    cursorTimer_->setInterval(kCursorTickMs);
    connect(cursorTimer_, &QTimer::timeout, this, &DeviceInfoWidget::updateCursor);
    cursorTimer_->start();
    // Connected before the requests below go out, so no answer can arrive ahead of its slot. data_
    // can serve other callers too, which is why the slots compare the context.
    connect(data_, &data_config_t::device_async_get_info_finish, this, &DeviceInfoWidget::onInfoFinished);
    connect(data_, &data_config_t::device_async_invoke_service_finish, this, &DeviceInfoWidget::onServiceFinished);
    // The dialog filters its own events, so eventFilter sees a key before QDialog's built-in
    // handling of Escape and Enter.
    installEventFilter(this);
    clickHandlers_.add(ui_->btnClose, [this] { closeDialog(); });
    connect(ui_->btnClose, &QPushButton::clicked, this, &DeviceInfoWidget::onClicked);
    // A row keeps its dash until a value is known, and also when a request fails or its answer
    // leaves that value empty.
    for (QLabel* l : valueLabels_) l->setText(QStringLiteral("-"));
    connect(api_->worker(), &orv_worker::download_file_finished, this, &DeviceInfoWidget::onDownloadFinished);
    ui_->labelIcon->setPixmap(loadPicture(QStringLiteral(":/images/icon_camera_def.png")));

    if (!device_) return;
    const std::string folder = dataDir.empty() ? get_app_data_dir(true) : dataDir;
    const std::string account = qid.empty() ? acount::instance()->get_qid() : qid;
    // Set before the requests, because onInfoFinished takes the download's target from it.
    picturePath_ = picturePath(folder, account, field_text(device_->product_key));
    data_->device_get_info_async(data_->get_current_ent_id(), device_->did, device_->product_key, device_->sn,
                                 device_->token, this);
    // onServiceFinished checks the context but not the service name, so another service requested
    // with this same context would also be read as network information.
    data_->device_invoke_service_async(device_->product_key, device_->sn, device_->token, "GetWifiInfo", "null", this);

    QPixmap level = pictureCanvas(QSize(20, 20));
    // Level 4 draws levels_[3]. A level such as 0 or 6 fails the check, which keeps the index
    // within 0 to 4 and leaves the canvas without a badge.
    if (device_->vip_level >= 1 && device_->vip_level <= 5) {
        QPainter p(&level);
        p.drawPixmap(QRect(0, 0, 20, 20), levels_[device_->vip_level - 1]);
    }
    ui_->labelLevel->setPixmap(level);
    setPlatformText(ui_->labelTitle, recordText(device_->title), Qt::ElideRight);
    // Only the value 1 counts as online; any other number shows the offline text.
    if (device_->online == 1) {
        ui_->labelStatus->setText(QStringLiteral("在线"));
        ui_->labelStatus->setStyleSheet(QStringLiteral(".QLabel {color: #00954A;}"));
    } else {
        ui_->labelStatus->setText(QStringLiteral("离线"));
        ui_->labelStatus->setStyleSheet(QStringLiteral(".QLabel {color: #ff0000;}"));
    }
    // The names must match the form's object names letter by letter, "labenPK" included, as the
    // compiler cannot check them.
    setPlatformText(valueLabel("labelSN"), recordText(device_->sn), Qt::ElideRight);
    setPlatformText(valueLabel("labenPK"), recordText(device_->product_key), Qt::ElideRight);
    if (auto group = data_->get_group(device_->did))
        setPlatformText(valueLabel("labelGroup"), recordText(group->title), Qt::ElideRight);
    setPlatformText(valueLabel("labelName"), recordText(device_->product_name), Qt::ElideRight);
}

DeviceInfoWidget::~DeviceInfoWidget() { delete ui_; }

// Searches all descendants by object name and gives null when none matches.
QLabel* DeviceInfoWidget::valueLabel(const char* objectName) const {
    return findChild<QLabel*>(QString::fromLatin1(objectName));
}

bool DeviceInfoWidget::showInfo(QWidget* parent, std::shared_ptr<orv_device_data_t> device, data_config_t* data,
                                orv_api* api) {
    auto* dialog = new DeviceInfoWidget(parent, std::move(device), data, api);
    // exec runs its own event loop until the dialog is hidden, and the answers arrive during it.
    // result_ has to be read before the delete.
    dialog->exec();
    const bool result = dialog->result_;
    delete dialog;
    return result;
}

void DeviceInfoWidget::onClicked() {
    // sender() is set only while a signal is calling this slot, so a direct call would find no
    // button to look up.
    clickHandlers_.run(sender());
}

void DeviceInfoWidget::closeDialog() { close(); }

bool DeviceInfoWidget::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Goes through the button, so keys and mouse share one handler. Returning true stops
            // QDialog from handling the same key a second time.
            ui_->btnClose->click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void DeviceInfoWidget::onInfoFinished(int64_t, int64_t, std::string, std::string, std::string,
                                      std::shared_ptr<orv_data<std::shared_ptr<orv_device_data_t>>> result) {
    if (!device_ || !result || result->context != this) return;
    if (result->err_no == 0 && result->data) {
        // Writes into the shared record, so its other holders see the new texts too. The picture
        // URL must be stored before the download starts, because onDownloadFinished compares
        // against this field.
        copy_utf8_text(device_->product_logo, sizeof(device_->product_logo), field_text(result->data->product_logo));
        copy_utf8_text(device_->product_name, sizeof(device_->product_name), field_text(result->data->product_name));
        setPlatformText(valueLabel("labelName"), recordText(device_->product_name), Qt::ElideRight);
    }
    // Also reached after a failed answer with this context; the download then uses the picture URL
    // the cached record already held.
    emit api_->download_file(field_text(device_->product_logo), get_parent_dir(picturePath_),
                             get_file_name(picturePath_), true);
}

void DeviceInfoWidget::onServiceFinished(
    std::string, std::string, std::string, std::string, std::string,
    std::shared_ptr<orv_data<std::shared_ptr<iot_invoke_service_result_t>>> result) {
    if (!device_ || !result || result->context != this) return;
    if (result->err_no != 0 || !result->data) return;
    const Json::Value answer = json_parse(field_text(result->data->result).c_str());
    // Text that does not parse to a JSON object leaves all four network rows as they are.
    if (!answer.isObject()) return;
    const QString ip = QString::fromStdString(json_get_string(answer, "IP", ""));
    const QString mac = QString::fromStdString(json_get_string(answer, "MAC", ""));
    const QString rssi = QString::fromStdString(json_get_string(answer, "RSSI", ""));
    const QString ssid = QString::fromStdString(json_get_string(answer, "SSID", ""));
    if (!ip.isEmpty()) setPlatformText(valueLabel("labelIP"), ip, Qt::ElideRight);
    if (!mac.isEmpty()) setPlatformText(valueLabel("labelMac"), mac, Qt::ElideRight);
    // An RSSI of "62" becomes "62%": only %1 is replaced, and the last percent sign stays as text.
    if (!rssi.isEmpty()) setPlatformText(valueLabel("labelRSSI"), QStringLiteral("%1%").arg(rssi), Qt::ElideRight);
    if (!ssid.isEmpty()) setPlatformText(valueLabel("labelSSID"), ssid, Qt::ElideRight);
}

void DeviceInfoWidget::onDownloadFinished(std::shared_ptr<orv_data<std::pair<std::string, std::string>>> result) {
    if (!device_ || !result || result->err_no != 0) return;
    // The finished signal also reports downloads started elsewhere; only the one for this record's
    // URL is taken.
    if (result->data.first != field_text(device_->product_logo)) return;
    const QPixmap picture(QString::fromStdString(result->data.second));
    // A file that does not load as a picture leaves the default icon in place. Others are
    // stretched to 60 x 60 whatever their proportions.
    if (!picture.isNull()) ui_->labelIcon->setPixmap(scaledPicture(picture, QSize(kIconSize, kIconSize), Qt::IgnoreAspectRatio));
}

void DeviceInfoWidget::updateCursor() {
    const QPoint pos = mapFromGlobal(QCursor::pos());
    // A label scrolled out of the body's view is not under the pointer.
    const QWidget* view = ui_->bodyArea->viewport();
    // The visible part of the body, in dialog coordinates like pos.
    const QRect shown(view->mapTo(this, QPoint(0, 0)), view->size());
    bool overText = false;
    for (QLabel* l : valueLabels_) {
        if (!l) continue;
        QRect r = l->geometry();
        r.moveTopLeft(l->parentWidget()->mapTo(this, r.topLeft()));
        // The area follows the text and not the label's full width: with its left edge at 100 and
        // text 80 pixels wide, it ends at 210.
        r.setRight(r.left() + l->fontMetrics().horizontalAdvance(l->text()) + 30);
        if (r.intersected(shown).contains(pos)) overText = true;
    }
    setCursor(overText ? Qt::IBeamCursor : Qt::ArrowCursor);
}
