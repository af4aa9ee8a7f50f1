#include "orv/ui/video/tips/load_device_list_tip.h"

#include <QApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include "orv/ui/common/see_through_window.h"
#include "orv/ui/common/widget_utils.h"
#include "orv/ui/video/hub/video_data_manager.h"
#include "orv/ui/video/tips/tip_panel.h"
#include "ui_load_device_list_tip.h"

namespace {

LoadDeviceListTip* g_tip = nullptr;

// Drops the user's input to every window of the program while it exists,
// as a modal dialog does, but without the activation that a modal window
// asks for.
class InputBlocker : public QObject {
public:
    InputBlocker() { qApp->installEventFilter(this); }
    ~InputBlocker() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            return true;
        default:
            return false;
        }
    }
};

}  // namespace

void LoadDeviceListTip::run(QWidget* parent, int64_t groupId, device_list_t& out, int max, bool* full, QString search,
                            VideoDataManager* hub) {
    if (g_tip) {
        out = g_tip->devices_;
        if (full) *full = g_tip->full_;
        return;
    }
    QPointer<LoadDeviceListTip> tip =
        new LoadDeviceListTip(parent, hub ? hub : VideoDataManager::instance(), groupId, max, search);
    g_tip = tip;
    tip->running_ = true;
    // Not a modal dialog: Qt asks a modal window to be activated (at exec()
    // and whenever a window it blocks is activated), which a window that
    // never takes the focus refuses with a warning each time. The input is
    // held off as modality would. The loop ends when the tip closes (its
    // loading is over or it timed out) or goes away with its parent.
    QEventLoop loop;
    connect(tip, &QDialog::finished, &loop, &QEventLoop::quit);
    connect(tip, &QObject::destroyed, &loop, &QEventLoop::quit);
    {
        InputBlocker blocker;
        tip->show();
        loop.exec();
    }
    if (!tip) return;  // its parent went away meanwhile
    tip->running_ = false;
    if (g_tip == tip) {
        g_tip = nullptr;
        out = tip->devices_;
        if (full) *full = tip->full_;
    }
    tip->timer_->stop();
    tip->deleteLater();
}

void LoadDeviceListTip::release() {
    if (!g_tip || g_tip->running_) return;
    LoadDeviceListTip* tip = g_tip;
    g_tip = nullptr;
    tip->timer_->stop();
    tip->deleteLater();
}

LoadDeviceListTip* LoadDeviceListTip::current() { return g_tip; }

LoadDeviceListTip::LoadDeviceListTip(QWidget* parent, VideoDataManager* hub, int64_t groupId, int max,
                                     const QString& search)
    : QDialog(parent),
      ui_(new Ui::LoadDeviceListTip),
      hub_(hub),
      groupId_(groupId),
      max_(max),
      search_(search),
      timer_(new QTimer(this)) {
    ui_->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::CustomizeWindowHint);
    setWindowOpacity(0);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    makeInformingWindow(this);
    new SeeThroughWindow(this);
    setFixedSize(300, 60);
    timer_->setInterval(kTickMs);
    connect(timer_, &QTimer::timeout, this, &LoadDeviceListTip::tick);
    timer_->start();
    QMetaObject::invokeMethod(this, "initDialog", Qt::QueuedConnection);
}

LoadDeviceListTip::~LoadDeviceListTip() {
    if (g_tip == this) g_tip = nullptr;
    delete ui_;
}

void LoadDeviceListTip::initDialog() {
    hub_->loadGroupDevices(groupId_, devices_, max_, &full_, search_, &cancel_);
    close();
}

void LoadDeviceListTip::tick() {
    counter_ += kTickStep;
    if (counter_ >= 100 && counter_ <= 1000) setWindowOpacity(counter_ / 1000.0);
    if (counter_ > kTimeoutCount) {
        // The loader returns at its next round; run then drops the results.
        if (g_tip == this) g_tip = nullptr;
        cancel_ = true;
        timer_->stop();
        close();
    }
}

void LoadDeviceListTip::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    const QRect panel = hub_->videoPanelRect();
    if (!panel.isEmpty())
        move(panel.center() - QPoint(width() / 2, height() / 2));
    else
        centerOnParent(this);
}

void LoadDeviceListTip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintTipPanel(p, rect());
}
