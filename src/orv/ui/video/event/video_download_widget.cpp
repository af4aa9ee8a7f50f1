#include "orv/ui/video/event/video_download_widget.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <thread>

#include "orv/ui/common/frameless_helper.h"
#include "orv/ui/common/widget_utils.h"
#include "orv/ui/video/esc_tip.h"
#include "orv/ui/video/event/thumb_manager.h"
#include "orv/ui/video/event/video_downloader.h"
#include "orv/ui/video/hub/named_widgets.h"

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
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), done_(std::make_shared<std::atomic<bool>>(false)) {
    setObjectName(QStringLiteral("VideoDownloadWidget"));
    setWindowTitle(QStringLiteral("VideoDownloadWidget"));
    setAttribute(Qt::WA_StyledBackground);
    resize(550, 223);

    auto* title = new QWidget(this);
    title->setObjectName(QStringLiteral("widget"));
    title->setGeometry(0, 0, 561, 41);
    btnClose_ = makeNamedButton(title, "btnClose");
    btnClose_->setGeometry(500, 10, 31, 23);

    makeNamedLabel(this, "label", tr("url"))->setGeometry(20, 80, 31, 16);
    editUrl_ = new QLineEdit(this);
    editUrl_->setObjectName(QStringLiteral("editUrl"));
    editUrl_->setGeometry(80, 80, 441, 20);
    makeNamedLabel(this, "label_2", tr("password"))->setGeometry(10, 120, 54, 12);
    editPassword_ = new QLineEdit(this);
    editPassword_->setObjectName(QStringLiteral("editPassword"));
    editPassword_->setGeometry(80, 120, 441, 20);
    checkIsVideo_ = new QCheckBox(tr("视频"), this);
    checkIsVideo_->setObjectName(QStringLiteral("checkIsVideo"));
    checkIsVideo_->setGeometry(20, 160, 71, 16);
    btnCommonOk_ = makeNamedButton(this, "btnCommonOk", tr("下载"));
    btnCommonOk_->setGeometry(430, 170, 75, 23);

    // Developer defaults, empty unless set.
    editUrl_->setText(QString::fromLocal8Bit(qgetenv("ORV_DEBUG_URL")));
    editPassword_->setText(QString::fromLocal8Bit(qgetenv("ORV_DEBUG_PASSWORD")));

    frameless_ = new FramelessHelper(this);
    frameless_->setMovable(true);
    frameless_->setResizable(false);

    connect(btnCommonOk_, &QPushButton::clicked, this, &VideoDownloadWidget::btnClicked);
    connect(btnClose_, &QPushButton::clicked, this, &QDialog::reject);
}

VideoDownloadWidget::~VideoDownloadWidget() = default;

void VideoDownloadWidget::btnClicked() {
    if (sender() != btnCommonOk_) return;
    password_ = editPassword_->text().toStdString();
    url_ = editUrl_->text().toStdString();
    isVideo_ = checkIsVideo_->isChecked();
    if (!isVideo_) {
        ThumbManager::instance()->getThumb(url_, 1, password_, "test", 200);
        return;
    }
    const QDateTime now = QDateTime::currentDateTime();
    const QString name = QStringLiteral("%1%2%3%4%5%6.%7")
                             .arg(now.date().year(), 4, 10, QLatin1Char('0'))
                             .arg(now.date().month(), 2, 10, QLatin1Char('0'))
                             .arg(now.date().day(), 2, 10, QLatin1Char('0'))
                             .arg(now.time().hour(), 2, 10, QLatin1Char('0'))
                             .arg(now.time().minute(), 2, 10, QLatin1Char('0'))
                             .arg(now.time().second(), 2, 10, QLatin1Char('0'))
                             .arg(QStringLiteral("mp4"));
    lastOutputPath_ = outputFolder() + QLatin1Char('/') + name;
    // The thread owns its own copies and a shared done flag: it may outlive
    // the dialog when the wait below gives up.
    auto done = std::make_shared<std::atomic<bool>>(false);
    done_ = done;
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
    QPointer<QPushButton> button = btnCommonOk_;
    auto step = [&] {
        if (done->load() || waited.elapsed() >= kWaitMs) {
            loop.quit();
            return;
        }
        if (button) button->setText(tr("下载中(%1)").arg(pass));
        ++pass;
    };
    connect(&tick, &QTimer::timeout, &loop, step);
    waited.start();
    step();
    if (done->load()) return;
    tick.start(10);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

void VideoDownloadWidget::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    centerOnParent(this);
    frameless_->addWidget(this);
}

void VideoDownloadWidget::hideEvent(QHideEvent* event) {
    EscTip::hideTip();
    frameless_->removeWidget(this);
    QDialog::hideEvent(event);
}
