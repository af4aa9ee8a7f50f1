#include "orv/ui/video/control/device_info_widget.h"

#include <QCursor>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cstring>

#include "common/json/json_helpers.h"
#include "common/utils/file_utils.h"
#include "orv/config/acount.h"
#include "orv/net/orv_api.h"
#include "orv/ui/common/frameless_helper.h"
#include "orv/ui/common/widget_utils.h"
#include "orv/utils/app_utils.h"
#include "orv/utils/settings_file.h"

namespace {

template <size_t N>
std::string stext(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

template <size_t N>
QString qtext(const char (&field)[N]) {
    return QString::fromUtf8(field, static_cast<int>(strnlen(field, N)));
}

// Copies at most `max` bytes of UTF-8 text; a cut never falls inside a
// character (continuation bytes at the cut are left out with their lead).
template <size_t N>
void copy_field(char (&field)[N], const char* text, size_t max) {
    size_t n = strnlen(text, std::min(max, N - 1));
    if (text[n] != 0)
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(field, text, n);
    field[n] = 0;
}

const char* const kValueNames[] = {"labelName", "labelGroup", "labelSN", "labenPK",
                                   "labelRSSI", "labelSSID",  "labelIP", "labelMac"};

QLabel* label(QWidget* parent, const char* name, const QString& text = QString()) {
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    return l;
}

}  // namespace

std::string DeviceInfoWidget::picturePath(const std::string& dataDir, const std::string& qid,
                                          const std::string& productKey) {
    // One name part: the qid is checked at sign-in, the product key comes
    // from the platform and may hold "/" or "..".
    return dataDir + "/" + safe_file_name_part(qid + productKey) + ".jpg";
}

DeviceInfoWidget::DeviceInfoWidget(QWidget* parent, std::shared_ptr<orv_device_data_t> device, data_config_t* data,
                                   orv_api* api, const std::string& dataDir, const std::string& qid)
    : QDialog(parent),
      data_(data ? data : data_config_t::instance()),
      api_(api ? api : orv_api::instance()),
      device_(std::move(device)) {
    buildForm();
    setWindowTitle(QStringLiteral("KavroLumora"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint);
    setFixedSize(556, 617);
    frameless_ = new FramelessHelper(this);
    frameless_->addWidget(this);
    frameless_->setTitleHeight(kTitleHeight);
    frameless_->setMovable(true);
    frameless_->setResizable(false);
    setMouseTracking(true);

    for (int i = 0; i < 5; ++i) levels_[i] = QPixmap(QStringLiteral(":/images/level/%1.png").arg(i + 1));
    cursorTimer_ = new QTimer(this);
    cursorTimer_->setInterval(kCursorTickMs);
    connect(cursorTimer_, &QTimer::timeout, this, &DeviceInfoWidget::updateCursor);
    cursorTimer_->start();
    connect(data_, &data_config_t::device_async_get_info_finish, this, &DeviceInfoWidget::onInfoFinished);
    connect(data_, &data_config_t::device_async_invoke_service_finish, this, &DeviceInfoWidget::onServiceFinished);
    installEventFilter(this);
    connect(btnClose, &QPushButton::clicked, this, &DeviceInfoWidget::onClicked);
    for (QLabel* l : valueLabels_) l->setText(QStringLiteral("-"));
    connect(api_->worker(), &orv_worker::download_file_finished, this, &DeviceInfoWidget::onDownloadFinished);
    labelIcon->setPixmap(QPixmap(QStringLiteral(":/images/icon_camera_def.png")));

    if (!device_) return;
    const std::string folder = dataDir.empty() ? get_app_data_dir(true) : dataDir;
    const std::string account = qid.empty() ? acount::instance()->get_qid() : qid;
    picturePath_ = picturePath(folder, account, stext(device_->product_key));
    data_->device_get_info_async(data_->get_current_ent_id(), device_->did, device_->product_key, device_->sn,
                                 device_->token, this);
    data_->device_invoke_service_async(device_->product_key, device_->sn, device_->token, "GetWifiInfo", "null", this);

    QPixmap level(20, 20);
    level.fill(Qt::transparent);
    if (device_->vip_level >= 1 && device_->vip_level <= 5) {
        QPainter p(&level);
        p.drawPixmap(QRect(0, 0, 20, 20), levels_[device_->vip_level - 1]);
    }
    labelLevel->setPixmap(level);
    setPlatformText(labelTitle, qtext(device_->title), Qt::ElideRight);
    if (device_->online == 1) {
        labelStatus->setText(QStringLiteral("在线"));
        labelStatus->setStyleSheet(QStringLiteral(".QLabel {color: #00954A;}"));
    } else {
        labelStatus->setText(QStringLiteral("离线"));
        labelStatus->setStyleSheet(QStringLiteral(".QLabel {color: #ff0000;}"));
    }
    setPlatformText(valueLabel("labelSN"), qtext(device_->sn), Qt::ElideRight);
    setPlatformText(valueLabel("labenPK"), qtext(device_->product_key), Qt::ElideRight);
    if (auto group = data_->get_group(device_->did))
        setPlatformText(valueLabel("labelGroup"), qtext(group->title), Qt::ElideRight);
    setPlatformText(valueLabel("labelName"), qtext(device_->product_name), Qt::ElideRight);
}

DeviceInfoWidget::~DeviceInfoWidget() = default;

void DeviceInfoWidget::buildForm() {
    setObjectName(QStringLiteral("DeviceInfoWidget"));
    resize(556, 617);
    auto* verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 10, 0, 10);

    auto* titleBar = new QWidget(this);
    titleBar->setObjectName(QStringLiteral("titleBar"));
    titleBar->setFixedHeight(60);
    auto* horizontalLayout = new QHBoxLayout(titleBar);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setContentsMargins(24, 0, 0, 0);
    labelIcon = label(titleBar, "labelIcon");
    labelIcon->setFixedSize(kIconSize, kIconSize);
    horizontalLayout->addWidget(labelIcon);
    auto* widget = new QWidget(titleBar);
    widget->setObjectName(QStringLiteral("widget"));
    auto* verticalLayout_2 = new QVBoxLayout(widget);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    auto* horizontalLayout_3 = new QHBoxLayout();
    horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));
    labelLevel = label(widget, "labelLevel");
    labelLevel->setFixedSize(20, 20);
    labelTitle = label(widget, "labelTitle");
    labelTitle->setSizePolicy(QSizePolicy::Ignored, labelTitle->sizePolicy().verticalPolicy());
    btnClose = new QPushButton(widget);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    horizontalLayout_3->addWidget(labelLevel);
    horizontalLayout_3->addWidget(labelTitle, 1);
    horizontalLayout_3->addWidget(btnClose);
    verticalLayout_2->addLayout(horizontalLayout_3);
    labelStatus = label(widget, "labelStatus");
    verticalLayout_2->addWidget(labelStatus);
    horizontalLayout->addWidget(widget, 1);
    verticalLayout->addWidget(titleBar);

    auto* labelBaseInfo = label(this, "labelBaseInfo", QStringLiteral("基础信息"));
    labelBaseInfo->setFixedHeight(54);
    verticalLayout->addWidget(labelBaseInfo);
    auto addGrid = [&](const char* name, const QMargins& margins,
                       const std::initializer_list<std::pair<std::pair<const char*, const char*>, const char*>>& rows) {
        auto* grid = new QGridLayout();
        grid->setObjectName(QString::fromLatin1(name));
        grid->setHorizontalSpacing(0);
        grid->setVerticalSpacing(20);
        grid->setContentsMargins(margins);
        int r = 0;
        for (const auto& row : rows) {
            grid->addWidget(label(this, row.first.first, QString::fromUtf8(row.first.second)), r, 0);
            QLabel* value = label(this, row.second);
            value->setTextInteractionFlags(Qt::TextSelectableByMouse);
            // Platform text of any length: elided to the column, never
            // widening the fixed-size dialog.
            value->setSizePolicy(QSizePolicy::Ignored, value->sizePolicy().verticalPolicy());
            grid->addWidget(value, r, 1, 1, 1);
            ++r;
        }
        grid->setColumnStretch(1, 1);
        verticalLayout->addLayout(grid);
    };
    addGrid("gridLayout", QMargins(0, 15, 0, 15),
            {{{"labelNameTitle", " 设备型号："}, "labelName"},
             {{"labelGroupTitle", "所在部门："}, "labelGroup"},
             {{"labelSNTitile", "设备SN："}, "labelSN"},
             {{"labelPKTitle", "设备PK："}, "labenPK"}});
    verticalLayout->addWidget(label(this, "labelNetworkInfo", QStringLiteral("网络信息")));
    addGrid("gridLayout_2", QMargins(0, 15, 0, 45),
            {{{"labelSSIDTitle", "网络名称："}, "labelSSID"},
             {{"labelRSSITtile", "信号强度："}, "labelRSSI"},
             {{"labelIPTitle", "IP地址："}, "labelIP"},
             {{"labelMacTitle", "MAC地址："}, "labelMac"}});
    for (const char* name : kValueNames) valueLabels_.append(findChild<QLabel*>(QString::fromLatin1(name)));
}

QLabel* DeviceInfoWidget::valueLabel(const char* objectName) const {
    return findChild<QLabel*>(QString::fromLatin1(objectName));
}

bool DeviceInfoWidget::showInfo(QWidget* parent, std::shared_ptr<orv_device_data_t> device, data_config_t* data,
                                orv_api* api) {
    auto* dialog = new DeviceInfoWidget(parent, std::move(device), data, api);
    dialog->exec();
    const bool result = dialog->result_;
    delete dialog;
    return result;
}

void DeviceInfoWidget::onClicked() {
    if (sender() == btnClose) close();
}

bool DeviceInfoWidget::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter) {
            btnClose->click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void DeviceInfoWidget::onInfoFinished(int64_t, int64_t, std::string, std::string, std::string,
                                      std::shared_ptr<orv_data<std::shared_ptr<orv_device_data_t>>> result) {
    if (!device_ || !result || result->context != this) return;
    if (result->err_no == 0 && result->data) {
        copy_field(device_->product_logo, result->data->product_logo, 256);
        copy_field(device_->product_name, result->data->product_name, 64);
        setPlatformText(valueLabel("labelName"), qtext(device_->product_name), Qt::ElideRight);
    }
    emit api_->download_file(stext(device_->product_logo), get_parent_dir(picturePath_), get_file_name(picturePath_),
                             true);
}

void DeviceInfoWidget::onServiceFinished(
    std::string, std::string, std::string, std::string, std::string,
    std::shared_ptr<orv_data<std::shared_ptr<iot_invoke_service_result_t>>> result) {
    if (!device_ || !result || result->context != this) return;
    if (result->err_no != 0 || !result->data) return;
    const Json::Value answer = json_parse(stext(result->data->result).c_str());
    if (!answer.isObject()) return;
    const QString ip = QString::fromStdString(json_get_string(answer, "IP", ""));
    const QString mac = QString::fromStdString(json_get_string(answer, "MAC", ""));
    const QString rssi = QString::fromStdString(json_get_string(answer, "RSSI", ""));
    const QString ssid = QString::fromStdString(json_get_string(answer, "SSID", ""));
    if (!ip.isEmpty()) setPlatformText(valueLabel("labelIP"), ip, Qt::ElideRight);
    if (!mac.isEmpty()) setPlatformText(valueLabel("labelMac"), mac, Qt::ElideRight);
    if (!rssi.isEmpty()) setPlatformText(valueLabel("labelRSSI"), QStringLiteral("%1%").arg(rssi), Qt::ElideRight);
    if (!ssid.isEmpty()) setPlatformText(valueLabel("labelSSID"), ssid, Qt::ElideRight);
}

void DeviceInfoWidget::onDownloadFinished(std::shared_ptr<orv_data<std::pair<std::string, std::string>>> result) {
    if (!device_ || !result || result->err_no != 0) return;
    if (result->data.first != stext(device_->product_logo)) return;
    const QPixmap picture(QString::fromStdString(result->data.second));
    if (!picture.isNull()) labelIcon->setPixmap(scaledPixmap(picture, kIconSize, kIconSize));
}

void DeviceInfoWidget::updateCursor() {
    const QPoint pos = mapFromGlobal(QCursor::pos());
    bool overText = false;
    for (QLabel* l : valueLabels_) {
        if (!l) continue;
        QRect r = l->geometry();
        r.moveTopLeft(l->parentWidget()->mapTo(this, r.topLeft()));
        r.setRight(r.left() + l->fontMetrics().horizontalAdvance(l->text()) + 30);
        if (r.contains(pos)) overText = true;
    }
    setCursor(overText ? Qt::IBeamCursor : Qt::ArrowCursor);
}
