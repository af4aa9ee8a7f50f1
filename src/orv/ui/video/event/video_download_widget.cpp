/*
 * Runs a modal dialog that fetches one URL on a button click. The click goes through handlers_ to
 * download(), which reads the fields and takes one of two paths. A picture is only queued at
 * ThumbManager, and the call returns at once. A clip is remuxed on a detached thread while a
 * nested event loop keeps the dialog painting; the two sides share nothing but an atomic done
 * flag.
 */
#include "orv/ui/video/event/video_download_widget.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <thread>

#include "orv/ui/common/date_text.h"
#include "orv/ui/common/frameless_helper.h"
#include "orv/ui/common/widget_utils.h"
#include "orv/ui/video/tips/esc_tip.h"
#include "orv/ui/video/event/thumb_manager.h"
#include "orv/ui/video/event/video_downloader.h"
#include "ui_video_download_widget.h"

void VideoDownloadWidget::showDialog(QWidget* parent) {
    auto* dialog = new VideoDownloadWidget(parent);
    dialog->exec();
    delete dialog;
}

QString VideoDownloadWidget::outputFolder() {
    const QByteArray env = qgetenv("ORV_DEBUG_DOWNLOAD_DIR");
    return env.isEmpty() ? QDir::homePath() : QString::fromLocal8Bit(env);
}

VideoDownloadWidget::VideoDownloadWidget(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      ui_(new Ui::VideoDownloadWidget),
      done_(std::make_shared<std::atomic<bool>>(false)) {
    ui_->setupUi(this);
    setAttribute(Qt::WA_StyledBackground);

    // Developer defaults, empty unless set.
    ui_->editUrl->setText(QString::fromLocal8Bit(qgetenv("ORV_DEBUG_URL")));
    ui_->editPassword->setText(QString::fromLocal8Bit(qgetenv("ORV_DEBUG_PASSWORD")));

    frameless_ = new FramelessHelper(this);
    frameless_->setMovable(true);
    frameless_->setResizable(false);

    // The action is stored under its button, and btnClicked() looks it up with sender(), so that
    // slot has to be reached through a signal.
    handlers_.add(ui_->btnCommonOk, [this] { download(); });
    connect(ui_->btnCommonOk, &QPushButton::clicked, this, &VideoDownloadWidget::btnClicked);
    connect(ui_->btnClose, &QPushButton::clicked, this, &QDialog::reject);
}

VideoDownloadWidget::~VideoDownloadWidget() { delete ui_; }

void VideoDownloadWidget::btnClicked() {
    handlers_.run(sender());
}

void VideoDownloadWidget::download() {
    password_ = ui_->editPassword->text().toStdString();
    url_ = ui_->editUrl->text().toStdString();
    isVideo_ = ui_->checkIsVideo->isChecked();
    if (!isVideo_) {
        ThumbManager::instance()->getThumb(url_, 1, password_, "test", 200);
        return;
    }
    const QString name = dateText(QDateTime::currentDateTime(), kFileStampFormat) + QStringLiteral(".mp4");
    lastOutputPath_ = outputFolder() + QLatin1Char('/') + name;
    // The thread owns its own copies and a shared done flag: it may outlive
    // the dialog when the wait below gives up.
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Each clip download gets a new flag, so a thread left over from an earlier one cannot mark
    // this one as done.
    done_ = done;
    // An empty password selects encryption type 0, any other text type 1.
    std::thread([url = url_, key = password_, path = lastOutputPath_.toStdString(), done] {
        remux_clip_to_file(url, key.empty() ? 0 : 1, key, path);
        done->store(true);
    }).detach();
    // Wait on the GUI thread, painting but taking no input, until the copy
    // ends or the time is up; the button counts the passes.
    QEventLoop loop;
    QTimer tick;
    QElapsedTimer waited;
    int pass = 0;
    QPointer<QPushButton> button = ui_->btnCommonOk;
    auto step = [&] {
        // Running out of time (120000 ms, two minutes) ends only the wait: the thread keeps
        // writing, and downloadDone() turns true when it ends.
        if (done->load() || waited.elapsed() >= kWaitMs) {
            loop.quit();
            return;
        }
        if (button) button->setText(tr("下载中(%1)").arg(pass));
        ++pass;
    };
    connect(&tick, &QTimer::timeout, &loop, step);
    waited.start();
    // Shows pass 0 at once instead of after the first tick. A quit() before exec() has no effect,
    // so a copy that is already done must be caught by the check that follows.
    step();
    if (done->load()) return;
    tick.start(10);
    // User input is held back during the loop, not discarded; Qt delivers it once events are
    // processed without this flag.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

void VideoDownloadWidget::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    centerOnParent(this);
    // Paired with removeWidget() in hideEvent, so each showing registers the dialog anew.
    frameless_->addWidget(this);
}

void VideoDownloadWidget::hideEvent(QHideEvent* event) {
    EscTip::hideTip();
    frameless_->removeWidget(this);
    QDialog::hideEvent(event);
}
