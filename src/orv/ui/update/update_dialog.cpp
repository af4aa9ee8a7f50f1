/*
 * Follows the progress signal of an UpdateHelper: each report moves the bar, and the finished
 * stage accepts the dialog. A one-second timer runs beside it and counts towards the moment when
 * the cancel button, hidden from the start in a forced update, is shown after all.
 */
#include "orv/ui/update/update_dialog.h"

#include <QMainWindow>

#include <memory>

#include "orv/maint/update_helper.h"
#include "orv/ui/common/frameless_helper.h"
#include "orv/ui/common/widget_utils.h"
#include "ui_update_dialog.h"

UpdateDialog::UpdateDialog(QWidget* parent, UpdateHelper* helper) : QDialog(parent), ui_(new Ui::UpdateDialog) {
    ui_->setupUi(this);
    setWindowTitle(QStringLiteral("KavroLumora"));
    if (!parent) setParent(findMainWindow());
    // Must follow setParent, which clears the window flags and would leave the dialog a plain
    // child widget inside the main window.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint);

    frameless_ = new FramelessHelper(this);
    frameless_->addWidget(this);
    frameless_->setTitleHeight(32);
    frameless_->setMovable(false);
    frameless_->setResizable(false);

    ui_->progressBar->setValue(0);
    if (!helper) helper = UpdateHelper::instance();
    connect(helper, &UpdateHelper::updateProgressChanged, this,
            [this](std::shared_ptr<update_progress_data_t> progress) {
                if (!progress) return;
                if (progress->stage == UPDATE_STAGE_FINISHED)
                    accept();
                else
                    ui_->progressBar->setValue(progress->progress);
            });
    connect(ui_->cancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    if (helper->isForceUpdate()) ui_->cancelBtn->hide();

    connect(&timer_, &QTimer::timeout, this, &UpdateDialog::onTick);
    timer_.start(1000);
}

UpdateDialog::~UpdateDialog() { delete ui_; }

void UpdateDialog::onTick() {
    ++ticks_;
    // The test is strict: tick 600 still waits, tick 601 stops the timer and shows the button.
    if (ticks_ > kCancelAfterTicks) {
        timer_.stop();
        ui_->cancelBtn->show();
    }
}

void UpdateDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    centerOnParent(this);
}
