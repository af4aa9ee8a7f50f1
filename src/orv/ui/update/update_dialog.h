// The modal progress window of a forced update: follows the update glue's
// progress, accepts itself when the run finishes (with or without success)
// and offers "取消" (reject) only for an optional update or after 600 s.
#pragma once

#include <QDialog>
#include <QTimer>

class FramelessHelper;

namespace Ui {
class UpdateDialog;
}

class UpdateHelper;

class UpdateDialog : public QDialog {
    Q_OBJECT
public:
    // `helper` null means UpdateHelper::instance().
    explicit UpdateDialog(QWidget* parent = nullptr, UpdateHelper* helper = nullptr);
    ~UpdateDialog() override;

    // Seconds after which the cancel button shows during a forced update.
    static constexpr int kCancelAfterTicks = 600;

    int tickCount() const { return ticks_; }

protected:
    void showEvent(QShowEvent* event) override;

private slots:
    void onTick();

private:
    Ui::UpdateDialog* ui_;
    FramelessHelper* frameless_ = nullptr;
    QTimer timer_;
    int ticks_ = 0;
};
