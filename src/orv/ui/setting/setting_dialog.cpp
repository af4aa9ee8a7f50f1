#include "orv/ui/setting/setting_dialog.h"

#include <QButtonGroup>
#include <QLabel>
#include <QMainWindow>
#include <QScrollBar>
#include <QShortcut>
#include <QToolButton>

#include "orv/config/app_config.h"
#include "orv/ui/common/frameless_helper.h"
#include "orv/ui/common/widget_utils.h"
#include "orv/utils/app_utils.h"
#include "ui_setting_dialog.h"

SettingDialog::SettingDialog(QWidget* parent) : QDialog(parent), ui_(new Ui::SettingDialog) {
    // The form's texts are untranslated and set as each widget is built: the
    // scroll area lays its column out once when it takes it, and the hidden
    // feedback title keeps the place it got then, which the navigator scrolls to.
    ui_->setupUi(this);
    connect(ui_->closeBtn, &QToolButton::clicked, this, &QWidget::close);
    // Escape closes it as the × does. The application's key filter takes
    // every Escape press before a widget sees it (QDialog's own Escape never
    // runs); a shortcut is matched before the press is delivered.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    navigator_ = new QButtonGroup();
    navigator_->setExclusive(true);
    QToolButton* const navButtons[] = {ui_->personBtn, ui_->commonBtn, ui_->aboutBtn, ui_->feedbackBtn};
    QLabel* const panels[] = {ui_->personPanel, ui_->commonPanel, ui_->aboutPanel, ui_->feedbackPanel};
    for (int i = 0; i < 4; ++i) {
        navigator_->addButton(navButtons[i], i);
        panels_[i] = panels[i];
    }
    initWindow();
}

SettingDialog::~SettingDialog() {
    delete frameless_;
    delete navigator_;
    delete ui_;
}

void SettingDialog::initWindow() {
    setFixedSize(size());
    if (!parentWidget()) setParent(findMainWindow());
    setWindowFlags(Qt::WindowFlags(0xE80B));
    frameless_ = new FramelessHelper();
    frameless_->addWidget(this);
    frameless_->setTitleHeight(ui_->titleLbl->minimumHeight());
    frameless_->setMovable(true);
    frameless_->setResizable(false);

    ui_->lineArea->hide();
    ui_->navigatorArea->hide();
    navigator_->button(0)->setChecked(true);
    connect(navigator_, &QButtonGroup::idClicked, this, &SettingDialog::onNavigatorBtnClicked);
    ui_->feedbackPanel->hide();
    connect(ui_->scrollArea->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &SettingDialog::onScrollBarValueChanged);

    // The form holds each link's text; the link colour and the web address
    // (by position: privacy policy, disclaimer, user agreement) are added here.
    QLabel* const links[] = {ui_->privacyLink, ui_->disclaimerLink, ui_->licenseLink};
    for (int i = 0; i < 3; ++i) {
        links[i]->setText(styledLinkText(links[i]->text()));
        connect(links[i], &QLabel::linkActivated, this,
                [i]() { open_in_browser(app_config_t::instance()->get_web_url(i).c_str()); });
    }
    centerInParent(this);
}

void SettingDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    centerOnParent(this);
}

void SettingDialog::onNavigatorBtnClicked(int id) {
    if (id < 0 || id > 3) return;
    ui_->scrollArea->verticalScrollBar()->setValue(panels_[id]->y() - 3);
}

void SettingDialog::onScrollBarValueChanged(int value) {
    QScrollBar* bar = ui_->scrollArea->verticalScrollBar();
    if (value == bar->maximum()) {
        navigator_->button(3)->setChecked(true);
        return;
    }
    for (int i = 0; i < 4; ++i) {
        if (panels_[i]->y() + 3 >= value) {
            navigator_->button(i)->setChecked(true);
            return;
        }
    }
}
