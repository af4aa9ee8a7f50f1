#include "orv/ui/video/video_tip_dialogs.h"

#include <QEvent>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "orv/config/app_config.h"
#include "orv/config/data_config.h"
#include "orv/ui/common/frameless_helper.h"
#include "orv/ui/video/hub/named_widgets.h"
#include "orv/ui/shell/app_init.h"
#include "orv/ui/video/hub/video_data_manager.h"
#include "orv/utils/app_utils.h"
#include "ui_limit_tip_widget.h"
#include "ui_loop_play_setting.h"

namespace {

// Index of the enterprise settings page among the web host's pages.
constexpr int kCompanySettingsPage = 6;

}  // namespace

// ---- LimitTipWidget ----------------------------------------------------------------

LimitTipWidget::LimitTipWidget(QWidget* parent, VideoDataManager* hub, data_config_t* data, app_config_t* config)
    : QDialog(parent),
      ui_(new Ui::LimitTipWidget),
      hub_(hub ? hub : VideoDataManager::instance()),
      config_(config ? config : app_config_t::instance()) {
    if (!data) data = hub_->dataConfig();
    ui_->setupUi(this);
    frameless_ = makeFrameless(this);
    installEventFilter(this);
    if (data->is_ent_creator()) {
        ui_->labelInfo->setText(QStringLiteral("根据信息安全规定，请完成安全认证"));
        ui_->btnCommonOk->show();
    } else {
        ui_->labelInfo->setText(QStringLiteral("根据信息安全规定，请联系创建者完成安全认证"));
        ui_->btnCommonOk->hide();
    }
    connect(ui_->labelMore, &QLabel::linkActivated, this, [this] {
        if (!config_->help_doc_url.empty()) open_in_browser(config_->help_doc_url.c_str());
    });
    clickHandlers_.add(ui_->btnClose, [this] { closeTip(); });
    clickHandlers_.add(ui_->btnCommonOk, [this] { openCertification(); });
    connect(ui_->btnClose, &QPushButton::clicked, this, &LimitTipWidget::onClicked);
    connect(ui_->btnCommonOk, &QPushButton::clicked, this, &LimitTipWidget::onClicked);
}

LimitTipWidget::~LimitTipWidget() { delete ui_; }

bool LimitTipWidget::showModal(QWidget* parent) {
    auto* tip = new LimitTipWidget(parent);
    tip->exec();
    const bool result = tip->result_;
    delete tip;
    return result;
}

void LimitTipWidget::onClicked() {
    result_ = false;
    clickHandlers_.run(sender());
}

void LimitTipWidget::closeTip() { close(); }

void LimitTipWidget::openCertification() {
    const QString url = QString::fromStdString(config_->get_web_url(kCompanySettingsPage));
    hub_->requestOpenPage(
        QStringLiteral("{ \"id\":\"set/add\", \"icon\" : \"\", \"name\" : \"设置\", \"url\" : \"%1\" }").arg(url));
    result_ = true;
    close();
}

bool LimitTipWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == this && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // A tip without the button (not the enterprise's creator) has
            // nothing for the keys to choose.
            if (!ui_->btnCommonOk->isHidden()) ui_->btnCommonOk->click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// ---- LoopPlaySetting ---------------------------------------------------------------

LoopPlaySetting::LoopPlaySetting(QWidget* parent, int seconds) : QDialog(parent), ui_(new Ui::LoopPlaySetting) {
    ui_->setupUi(this);
    frameless_ = makeFrameless(this);
    QLineEdit* edit = ui_->editValue;
    edit->setValidator(new QIntValidator(kMinSeconds, kMaxSeconds, edit));
    edit->setText(QString::number(seconds));
    edit->setFocus();
    connect(edit, &QLineEdit::textChanged, this, [this] {
        if (!errorShown_) return;
        errorShown_ = false;
        ui_->label_tip->setText(QStringLiteral("*时长范围支持20 - 3600秒"));
        ui_->label_tip->setStyleSheet(QStringLiteral("color: #000000"));
    });
    clickHandlers_.add(ui_->btnClose, [this] { closeUnchosen(); });
    clickHandlers_.add(ui_->btnCommonCancel, [this] { closeUnchosen(); });
    clickHandlers_.add(ui_->btnCommonOk, [this] { takeInterval(); });
    for (QPushButton* b : {ui_->btnClose, ui_->btnCommonCancel, ui_->btnCommonOk})
        connect(b, &QPushButton::clicked, this, &LoopPlaySetting::onClicked);
    connect(AppInit::instance(), &AppInit::keyPressed, this, &LoopPlaySetting::keyPressed);
}

LoopPlaySetting::~LoopPlaySetting() { delete ui_; }

int LoopPlaySetting::getInterval(QWidget* parent, int seconds) {
    auto* dialog = new LoopPlaySetting(parent, seconds);
    // Placed over its window before it is shown: a dialog Qt centres only in
    // its show event is mapped where the window manager puts it, and under
    // one (openbox) Qt may keep the corner it had before, so a drag of the
    // frameless dialog would start from the wrong place.
    if (QWidget* top = parent ? parent->window() : nullptr) {
        dialog->adjustSize();
        dialog->move(top->geometry().center() - dialog->rect().center());
    }
    dialog->exec();
    const int result = dialog->result_;
    delete dialog;
    return result;
}

void LoopPlaySetting::onClicked() {
    result_ = 0;
    clickHandlers_.run(sender());
}

void LoopPlaySetting::closeUnchosen() { close(); }

void LoopPlaySetting::takeInterval() {
    const int value = ui_->editValue->text().toInt();
    if (value < kMinSeconds || value > kMaxSeconds) {
        ui_->btnCommonOk->setChecked(true);
        ui_->label_tip->setText(QStringLiteral("*时长范围支持20 - 3600秒"));
        ui_->label_tip->setStyleSheet(QStringLiteral("color: #f5222d"));
        errorShown_ = true;
        ui_->editValue->setFocus();
        return;
    }
    result_ = value;
    close();
}

// Return reaches 确定 as the dialog's default button. The keypad Enter has
// already clicked it through the application's "enter" key signal by the
// time the edit passes the key on: the default button would take a second
// click.
void LoopPlaySetting::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Enter && !event->modifiers().testFlag(Qt::AltModifier)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void LoopPlaySetting::keyPressed(const QString& key) {
    if (key == QLatin1String("esc"))
        ui_->btnCommonCancel->click();
    else if (key == QLatin1String("enter"))
        ui_->btnCommonOk->click();
}
