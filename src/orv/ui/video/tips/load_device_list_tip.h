// The device-list loading tip: a translucent, click-through panel with a
// spinning icon, shown modally while the hub loads a department's devices.
// `run` creates the tip, whose queued initDialog runs the hub's loader inside
// the tip's modal loop; the tip fades in over its first four ticks.
//
// Bounds: a loading that outlasts 120 s ends the tip. The timeout sets the
// tip's cancel flag, which the loader checks every 100 ms round, so the
// loader, the modal loop and `run` all return, and `run` leaves the caller's
// outputs untouched. Only the `run` that created a tip deletes it, after its
// modal loop has returned; a `run` nested in the loader's event processing
// copies the open tip's results so far and never touches the tip's life.
// GUI thread only.
#pragma once

#include <QDialog>

#include <atomic>
#include <cstdint>

#include "orv/config/data_config.h"

class QTimer;
class VideoDataManager;

namespace Ui {
class LoadDeviceListTip;
}

class LoadDeviceListTip : public QDialog {
    Q_OBJECT
public:
    typedef data_config_t::device_list_t device_list_t;

    static constexpr int kTickMs = 100;
    static constexpr int kTickStep = 250;
    static constexpr int kTimeoutCount = 300000;

    // Loads the department's devices (up to `max`, filtered by `search`)
    // through `hub` (the process-wide hub when null) while the tip shows over
    // `parent`. On success the previous elements of `out` are released and
    // replaced; `full` (optional) tells whether the maximum was reached.
    static void run(QWidget* parent, int64_t groupId, device_list_t& out, int max, bool* full, QString search,
                    VideoDataManager* hub = nullptr);
    // Frees a tip that no `run` holds any more; a tip that a `run` holds is
    // freed by that `run`, so this does nothing then.
    static void release();
    // The open tip, or null.
    static LoadDeviceListTip* current();

    ~LoadDeviceListTip() override;

    bool isFull() const { return full_; }
    const device_list_t& devices() const { return devices_; }
    bool isCancelled() const { return cancel_.load(); }
    int tickCount() const { return counter_; }

public slots:
    void initDialog();
    // One step of the 100 ms timer.
    void tick();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    LoadDeviceListTip(QWidget* parent, VideoDataManager* hub, int64_t groupId, int max, const QString& search);

    Ui::LoadDeviceListTip* ui_;
    VideoDataManager* hub_;
    int64_t groupId_;
    int max_;
    QString search_;
    device_list_t devices_;
    bool full_ = false;
    QTimer* timer_;
    int counter_ = 0;
    bool running_ = false;  // a `run` holds the tip
    std::atomic<bool> cancel_{false};
};
