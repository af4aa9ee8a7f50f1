#include "orv/ui/video/video_tip_dialogs.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "orv/config/app_config.h"
#include "orv/config/data_config.h"
#include "orv/ui/common/frameless_helper.h"
#include "orv/ui/video/hub/named_widgets.h"
#include "orv/ui/shell/app_init.h"
#include "orv/ui/video/hub/video_data_manager.h"
#include "orv/utils/app_utils.h"

namespace {

// Index of the enterprise settings page among the web host's pages.
constexpr int kCompanySettingsPage = 6;

}  // namespace

// ---- LimitTipWidget ----------------------------------------------------------------

LimitTipWidget::LimitTipWidget(QWidget* parent, VideoDataManager* hub, data_config_t* data, app_config_t* config)
    : QDialog(parent),
      hub_(hub ? hub : VideoDataManager::instance()),
      config_(config ? config : app_config_t::instance()) {
    if (!data) data = hub_->dataConfig();
    setObjectName(QStringLiteral("LimitTipWidget"));
    resize(428, 204);
    setMinimumSize(428, 130);
    setMaximumWidth(428);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(makeTitleBar(this, QStringLiteral("安全认证提醒"), &btnClose));
    auto* widget_2 = new QWidget(this);
    widget_2->setObjectName(QStringLiteral("widget_2"));
    auto* middle = new QVBoxLayout(widget_2);
    middle->setContentsMargins(24, 0, 24, 0);
    labelInfo = makeNamedLabel(widget_2, "labelInfo");
    labelMore = makeNamedLabel(widget_2, "labelMore", QStringLiteral("关于安全认证，<a href=retry>了解更多"));
    middle->addWidget(labelInfo);
    middle->addWidget(labelMore);
    outer->addWidget(widget_2, 1);
    auto* widget = new QWidget(this);
    widget->setObjectName(QStringLiteral("widget"));
    widget->setFixedHeight(60);
    auto* bottom = new QHBoxLayout(widget);
    bottom->addStretch();
    btnCommonOk = makeNamedButton(widget, "btnCommonOk", QStringLiteral("立即认证"));
    btnCommonOk->setMinimumSize(90, 32);
    btnCommonOk->setCheckable(true);
    btnCommonOk->setChecked(true);
    bottom->addWidget(btnCommonOk);
    outer->addWidget(widget);

    frameless_ = makeFrameless(this);
    installEventFilter(this);
    if (data->is_ent_creator()) {
        labelInfo->setText(QStringLiteral("根据信息安全规定，请完成安全认证"));
        btnCommonOk->show();
    } else {
        labelInfo->setText(QStringLiteral("根据信息安全规定，请联系创建者完成安全认证"));
        btnCommonOk->hide();
    }
    connect(labelMore, &QLabel::linkActivated, this, [this] {
        if (!config_->help_doc_url.empty()) open_in_browser(config_->help_doc_url.c_str());
    });
    connect(btnClose, &QPushButton::clicked, this, &LimitTipWidget::onClicked);
    connect(btnCommonOk, &QPushButton::clicked, this, &LimitTipWidget::onClicked);
}

LimitTipWidget::~LimitTipWidget() = default;

bool LimitTipWidget::showModal(QWidget* parent) {
    auto* tip = new LimitTipWidget(parent);
    tip->exec();
    const bool result = tip->result_;
    delete tip;
    return result;
}

void LimitTipWidget::onClicked() {
    result_ = false;
    if (sender() == btnClose) {
        close();
    } else if (sender() == btnCommonOk) {
        const QString url = QString::fromStdString(config_->get_web_url(kCompanySettingsPage));
        hub_->requestOpenPage(
            QStringLiteral("{ \"id\":\"set/add\", \"icon\" : \"\", \"name\" : \"设置\", \"url\" : \"%1\" }").arg(url));
        result_ = true;
        close();
    }
}

bool LimitTipWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == this && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            btnCommonOk->click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// ---- LoopPlaySetting ---------------------------------------------------------------

LoopPlaySetting::LoopPlaySetting(QWidget* parent, int seconds) : QDialog(parent) {
    setObjectName(QStringLiteral("LoopPlaySetting"));
    resize(428, 221);
    setMinimumSize(428, 130);
    setMaximumWidth(428);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(makeTitleBar(this, QStringLiteral("全屏轮播"), &btnClose));
    auto* grid = new QGridLayout();
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setContentsMargins(32, 20, 32, 25);
    grid->setVerticalSpacing(20);
    grid->addWidget(makeNamedLabel(this, "label1", QStringLiteral("轮播间隔时间：")), 0, 0);
    editValue = new QLineEdit(this);
    editValue->setObjectName(QStringLiteral("editValue"));
    editValue->setMinimumWidth(165);
    grid->addWidget(editValue, 0, 1);
    grid->addWidget(makeNamedLabel(this, "label3", QStringLiteral("秒")), 0, 2);
    grid->setColumnStretch(3, 1);
    label_tip = makeNamedLabel(this, "label_tip", QStringLiteral("*时长范围支持20-3600秒"));
    grid->addWidget(label_tip, 1, 1);
    outer->addLayout(grid);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(16);
    buttons->setContentsMargins(0, 10, 24, 24);
    buttons->addStretch();
    btnCommonCancel = makeNamedButton(this, "btnCommonCancel", QStringLiteral("取消"));
    btnCommonOk = makeNamedButton(this, "btnCommonOk", QStringLiteral("确定"));
    btnCommonCancel->setMinimumSize(90, 32);
    btnCommonOk->setMinimumSize(90, 32);
    btnCommonOk->setCheckable(true);
    btnCommonOk->setChecked(true);
    buttons->addWidget(btnCommonCancel);
    buttons->addWidget(btnCommonOk);
    outer->addLayout(buttons);

    frameless_ = makeFrameless(this);
    editValue->setValidator(new QIntValidator(kMinSeconds, kMaxSeconds, editValue));
    editValue->setText(QString::number(seconds));
    editValue->setFocus();
    connect(editValue, &QLineEdit::textChanged, this, [this] {
        if (!errorShown_) return;
        errorShown_ = false;
        label_tip->setText(QStringLiteral("*时长范围支持20 - 3600秒"));
        label_tip->setStyleSheet(QStringLiteral("color: #000000"));
    });
    for (QPushButton* b : {btnClose, btnCommonCancel, btnCommonOk})
        connect(b, &QPushButton::clicked, this, &LoopPlaySetting::onClicked);
    connect(AppInit::instance(), &AppInit::keyPressed, this, &LoopPlaySetting::keyPressed);
}

LoopPlaySetting::~LoopPlaySetting() = default;

int LoopPlaySetting::getInterval(QWidget* parent, int seconds) {
    auto* dialog = new LoopPlaySetting(parent, seconds);
    dialog->exec();
    const int result = dialog->result_;
    delete dialog;
    return result;
}

void LoopPlaySetting::onClicked() {
    result_ = 0;
    QObject* s = sender();
    if (s == btnClose || s == btnCommonCancel) {
        close();
        return;
    }
    if (s != btnCommonOk) return;
    const int value = editValue->text().toInt();
    if (value < kMinSeconds || value > kMaxSeconds) {
        btnCommonOk->setChecked(true);
        label_tip->setText(QStringLiteral("*时长范围支持20 - 3600秒"));
        label_tip->setStyleSheet(QStringLiteral("color: #f5222d"));
        errorShown_ = true;
        editValue->setFocus();
        return;
    }
    result_ = value;
    close();
}

void LoopPlaySetting::keyPressed(const QString& key) {
    if (key == QLatin1String("esc"))
        btnCommonCancel->click();
    else if (key == QLatin1String("enter"))
        btnCommonOk->click();
}
