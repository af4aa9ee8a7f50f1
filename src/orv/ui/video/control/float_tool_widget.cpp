/*
 * Draws the overlay that lies over one video cell and turns its clicks into signals, so playing,
 * recording or closing is left to whoever listens. Setters store state such as live, recording or
 * camera control support, and showToolButtons and refreshLayout turn that state into visible
 * widgets. Messages and their buttons go through the wanted_ map, which refreshLayout applies
 * again on each resize and show before hiding what a low cell has no room for. The dark bands and
 * the AI drawing are not widgets: paintEvent paints them, so a change to them needs update(). In
 * demo mode the title label carries the device name instead of the recording text.
 */
#include "orv/ui/video/control/float_tool_widget.h"

#include <QFontMetrics>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include <algorithm>
#include <vector>

#include "orv/config/app_config.h"
#include "orv/ui/common/widget_utils.h"
#include "orv/ui/video/control/ptz_button.h"
#include "orv/ui/video/hub/video_data_manager.h"
#include "orv/utils/app_utils.h"
#include "orv/ui/resources/pictures.h"
#include "ui_float_tool_widget.h"

namespace {

constexpr int kBandHeight = 48;
// Alpha at the dark edge of a band, out of 255, so about 65 percent black.
constexpr int kBandAlpha = 166;

}  // namespace

FloatToolWidget::FloatToolWidget(QWidget* parent, VideoDataManager* hub)
    : QWidget(parent), ui(new Ui::FloatToolWidget), hub_(hub) {
    ui->setupUi(this);
    setFocusPolicy(Qt::NoFocus);
    btnVideoClose = ui->btnVideoClose;
    btnVideoFullScreen = ui->btnVideoFullScreen;
    btnVideoStreamType = ui->btnVideoStreamType;
    btnVideoMicro = ui->btnVideoMicro;
    btnVideoVolume = ui->btnVideoVolume;
    btnVideoScreenShot = ui->btnVideoScreenShot;
    btnVideoRecord = ui->btnVideoRecord;
    btnVideoPause = ui->btnVideoPause;
    btnVideoPauseBig = ui->btnVideoPauseBig;
    btnVideoShowAi = ui->btnVideoShowAi;
    btnVideoContinue = ui->btnVideoContinue;
    btnVideoMember = ui->btnVideoMember;
    btnVideoSwitch = ui->btnVideoSwitch;
    btnVideoRetry = ui->btnVideoRetry;
    // Pairs each button with the signal it raises. A button added to the form stays silent until
    // it gets a row here.
    const std::pair<QPushButton*, void (FloatToolWidget::*)()> intents[] = {
        {btnVideoClose, &FloatToolWidget::closeRequested},
        {btnVideoFullScreen, &FloatToolWidget::fullScreenRequested},
        {btnVideoStreamType, &FloatToolWidget::streamTypeRequested},
        {btnVideoMicro, &FloatToolWidget::talkRequested},
        {btnVideoVolume, &FloatToolWidget::muteRequested},
        {btnVideoScreenShot, &FloatToolWidget::snapshotRequested},
        {btnVideoRecord, &FloatToolWidget::recordRequested},
        {btnVideoPause, &FloatToolWidget::pauseRequested},
        {btnVideoPauseBig, &FloatToolWidget::playRequested},
        {btnVideoShowAi, &FloatToolWidget::aiRequested},
        {btnVideoContinue, &FloatToolWidget::continueRequested},
        {btnVideoMember, &FloatToolWidget::memberRequested},
        {btnVideoSwitch, &FloatToolWidget::switchOnRequested},
        {btnVideoRetry, &FloatToolWidget::retryRequested},
    };
    for (const auto& intent : intents) connect(intent.first, &QPushButton::clicked, this, intent.second);

    ui->btnVideoClose->setText(QString());
    ui->btnVideoRecordIcon->setText(QString());
    ui->btnVideoPauseBig->setText(QString());
    ui->labelSpeed->setText(QString());
    ui->labelHelp->setText(QString());
    // Clears every push button under toolWidget, so the stream type caption has to be set after
    // this loop.
    for (QPushButton* b : ui->toolWidget->findChildren<QPushButton*>()) b->setText(QString());
    ui->btnVideoStreamType->setText(QString::fromUtf8("高清"));
    // Titles are platform text: never rich text.
    ui->labelName->setTextFormat(Qt::PlainText);
    ui->labelTitle->setTextFormat(Qt::PlainText);
    ui->labelMainInfo->setTextFormat(Qt::PlainText);
    ui->labelSubInfo->setTextFormat(Qt::PlainText);
    // Rich text is what makes the links in this label clickable; linkActivated, connected below,
    // depends on it.
    ui->labelHelp->setTextFormat(Qt::RichText);

    if (demoMode()) {
        ui->labelTitle->show();
        ui->btnVideoRecordIcon->hide();
        ui->labelTitle->setStyleSheet("font-size: 20px; margin-top: 1px; color:#ABD7FF");
    }
    lockPixmap_ = loadPicture(QStringLiteral(":/images/device_lock.png"));
    ui->labelLockIcon->setPixmap(lockPixmap_);
    ptz_ = new CustomPtzButton(this);
    ai_.setRecordTextHandler([this](const QString& text, bool recording) { setRecordText(text, recording); });

    // Needs ptz_ to exist already, because showToolButtons reads and changes its visibility.
    showToolButtons(false, false);
    ui->btnVideoPauseBig->hide();
    ui->btnVideoSwitch->hide();
    wanted_[ui->btnVideoSwitch] = false;
    hide();
    connect(ui->labelHelp, &QLabel::linkActivated, this, &FloatToolWidget::onHelpLinkActivated);
}

// Frees only the holder of the form pointers. The widgets themselves are children of this one and
// go with the QWidget base.
FloatToolWidget::~FloatToolWidget() { delete ui; }

bool FloatToolWidget::demoMode() const { return (hub_ ? hub_ : VideoDataManager::instance())->isDemoMode(); }

QLabel* FloatToolWidget::label(const char* objectName) const { return findChild<QLabel*>(objectName); }

// Shows or hides the widget now and records the wish, so refreshLayout can bring it back after a
// low cell had hidden it. A plain hide() on such a widget lasts only until the next refreshLayout
// if its recorded wish is true.
void FloatToolWidget::setWanted(QWidget* w, bool visible) {
    w->setVisible(visible);
    wanted_[w] = visible;
}

// Keeps the full name, since the label may hold a shortened one and resizeEvent has to fit the
// name again to the new width.
void FloatToolWidget::setDeviceName(const QString& name) {
    deviceName_ = name;
    QLabel* target = demoMode() ? ui->labelTitle : ui->labelName;
    setPlatformText(target, name, Qt::ElideMiddle, target->width());
}

void FloatToolWidget::setRecordText(const QString& text, bool recording) {
    // In demo mode labelTitle shows the device name, which a recording text would overwrite.
    if (demoMode()) return;
    recording_ = recording;
    recordText_ = text;
    ui->btnVideoRecordIcon->setVisible(recording);
    setPlatformText(ui->labelTitle, text, Qt::ElideRight, ui->labelTitle->width());
}

void FloatToolWidget::setRecordInfoVisible(bool visible) {
    if (demoMode()) return;
    ui->labelTitle->setVisible(visible);
    // The icon needs both: a request to show the recording info and a recording that is running.
    ui->btnVideoRecordIcon->setVisible(visible && recording_);
}

void FloatToolWidget::setMainInfo(const QString& text) {
    ui->labelLockIcon->hide();
    if (!text.isEmpty()) {
        ui->labelMainInfo->setText(text);
        ui->labelMainInfo->show();
    } else {
        ui->labelMainInfo->hide();
        ui->btnVideoContinue->hide();
        ui->btnVideoMember->hide();
    }
    // The full text is kept because refreshLayout shortens it to the cell's width; a non-empty
    // value also tells it that there is a message to fit.
    mainInfo_ = text;
}

void FloatToolWidget::setSubInfo(const QString& text) {
    ui->labelSubInfo->setText(text);
    setWanted(ui->labelSubInfo, !text.isEmpty());
}

void FloatToolWidget::setHelpText(const QString& text) { ui->labelHelp->setText(styledLinkText(text)); }
void FloatToolWidget::setMemberButtonText(const QString& text) { ui->btnVideoMember->setText(text); }
void FloatToolWidget::setSpeedText(const QString& text) { ui->labelSpeed->setText(text); }
void FloatToolWidget::setContinueVisible(bool visible) { setWanted(ui->btnVideoContinue, visible); }
void FloatToolWidget::setMemberVisible(bool visible) { setWanted(ui->btnVideoMember, visible); }
void FloatToolWidget::setHelpVisible(bool visible) { setWanted(ui->labelHelp, visible); }
void FloatToolWidget::setRetryVisible(bool visible) { setWanted(ui->btnVideoRetry, visible); }
void FloatToolWidget::setSwitchVisible(bool visible) { setWanted(ui->btnVideoSwitch, visible); }

// Only records the wish and hides the icon for now. The next refreshLayout shows it, provided the
// cell is at least kLowHeight high.
void FloatToolWidget::setLockIconVisible(bool visible) {
    ui->labelLockIcon->hide();
    wanted_[ui->labelLockIcon] = visible;
}

void FloatToolWidget::setAiVisible(bool visible) {
    aiVisible_ = visible;
    update();
}

void FloatToolWidget::setLive(bool live) {
    live_ = live;
    // Leaving live drops camera control support, so after a return to live setPtzSupported(true)
    // must be called again before the control can show.
    if (!live) ptzSupported_ = false;
}

// Stores the flag only; the control itself appears or goes at the next showToolButtons call.
void FloatToolWidget::setPtzSupported(bool supported) {
    ptzSupported_ = supported;
    update();
}

void FloatToolWidget::setStreamTypeVisible(bool visible) {
    streamTypeVisible_ = visible;
    update();
}

void FloatToolWidget::showToolButtons(bool show, bool closeOnly) {
    // The widgets this may show or hide, and whether each was hidden.
    const QList<QWidget*> touched = {ui->btnVideoMicro,      ui->btnVideoClose,      ui->btnVideoFullScreen,
                                     ui->btnVideoStreamType, ui->btnVideoVolume,     ui->btnVideoScreenShot,
                                     ui->btnVideoRecord,     ui->btnVideoPause,      ui->btnVideoShowAi,
                                     ui->btnVideoPauseBig,   ui->btnVideoRecordIcon, ui->labelName,
                                     ui->labelSpeed,         ui->labelTitle,         ptz_};
    // Taken before anything changes. isHidden() reads the widget's own flag, so the comparison
    // also works while the overlay itself is hidden, when isVisible() would be false for all of
    // them.
    std::vector<bool> wasHidden;
    for (QWidget* w : touched) wasHidden.push_back(w->isHidden());

    // The microphone button is not in the list below, so no path through this method shows it.
    ui->btnVideoMicro->hide();
    QList<QPushButton*> list = {ui->btnVideoClose,  ui->btnVideoFullScreen, ui->btnVideoStreamType,
                                ui->btnVideoVolume, ui->btnVideoScreenShot, ui->btnVideoRecord,
                                ui->btnVideoPause,  ui->btnVideoShowAi};
    // closeOnly wins over the width check. A shorter list only limits what gets shown; hiding the
    // other buttons is the job of a call with show false.
    if (show) {
        if (closeOnly)
            list = {ui->btnVideoClose};
        else if (width() < kNarrowWidth)
            list = {ui->btnVideoClose, ui->btnVideoFullScreen};
        for (QPushButton* b : list) b->setVisible(b == ui->btnVideoStreamType ? streamTypeVisible_ : true);
    } else {
        for (QPushButton* b : list) b->hide();
    }
    // Live video cannot be paused, so this has to follow the loop above, which may just have shown
    // the pause button.
    if (live_) {
        ui->btnVideoPause->hide();
        ui->btnVideoPauseBig->hide();
    }
    ptz_->setVisible(show && ptzSupported_ && live_ && !closeOnly);
    ui->btnVideoRecordIcon->setVisible(show && recording_);
    // Comes last because it overrides the choices above. The title is shown even when show is
    // false, as it holds the device name.
    if (demoMode()) {
        for (QWidget* w : QList<QWidget*>{ui->btnVideoClose, ui->labelName, ui->btnVideoScreenShot, ui->btnVideoRecord,
                                          ui->btnVideoPause, ui->btnVideoShowAi, ui->labelSpeed})
            w->hide();
        ui->labelTitle->show();
    }
    // Repaint only what changed: the cell's check tick repeats the hiding
    // every second, and over video each repaint of the overlay costs a
    // compose of the whole window.
    for (int i = 0; i < touched.size(); ++i) {
        // Compares the end state only: a button shown above and hidden again by the demo branch
        // counts as unchanged. One difference is enough, since update() covers the whole overlay.
        if (touched[i]->isHidden() != wasHidden[i]) {
            update();
            break;
        }
    }
}

void FloatToolWidget::showBigPlay(bool show) {
    // A live cell takes the else branch even when show is true, so the big play button is hidden
    // there.
    if (show && !live_) {
        ai_.setAiMessage(QString());
        ui->btnVideoPauseBig->show();
    } else {
        ui->btnVideoPauseBig->hide();
    }
    update();
}

void FloatToolWidget::refreshLayout() {
    // Restores the recorded wishes first and then hides by height. The limits below leave wanted_
    // alone, so widgets hidden in a low cell return once it grows.
    for (auto it = wanted_.begin(); it != wanted_.end(); ++it) it.key()->setVisible(it.value());
    if (height() < kLowHeight) {
        ui->labelLockIcon->hide();
        ui->labelHelp->hide();
        ui->labelSubInfo->hide();
    }
    if (height() < kVeryLowHeight) {
        ui->btnVideoContinue->hide();
        ui->btnVideoMember->hide();
        ui->btnVideoSwitch->hide();
    }
    if (!mainInfo_.isEmpty()) {
        // Starts from the full text each time, so a wider cell gets back what a narrow one cut
        // off. The width is that of labelTitle, which resizeEvent sets before it calls this
        // method.
        setPlatformText(ui->labelMainInfo, mainInfo_, Qt::ElideRight, ui->labelTitle->width());
    }
    update();
}

void FloatToolWidget::setAiMessage(const QString& text) {
    if (ai_.setAiMessage(text)) update();
}

void FloatToolWidget::updateVehicleCountText() { ai_.updateVehicleCountText(); }

// Passes on the event pointer itself, which is valid only during this call, so receivers must be
// connected directly and must not keep it.
void FloatToolWidget::mouseDoubleClickEvent(QMouseEvent* event) { emit mouseDoubleClickEventEx(event); }

// The link texts are commands, not addresses. The two help links open the configured help page, or
// do nothing if none is set; cloud_active hands the hub a page description as compact JSON; other
// links are ignored.
void FloatToolWidget::onHelpLinkActivated(const QString& link) {
    if (link == "bind_mem_help" || link == "mem_help") {
        const std::string url = app_config_t::instance()->help_doc_url;
        if (!url.empty()) open_in_browser(url.c_str());
    } else if (link == "cloud_active") {
        QJsonObject page;
        page["id"] = "skill/home";
        page["icon"] = "";
        page["name"] = QString::fromUtf8("云服务");
        page["url"] = QString::fromStdString(app_config_t::instance()->get_web_url(8));
        (hub_ ? hub_ : VideoDataManager::instance())
            ->requestOpenPage(QString::fromUtf8(QJsonDocument(page).toJson(QJsonDocument::Compact)));
    }
}

void FloatToolWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int w = width();
    const int h = height();
    // Widths are set before the texts are fitted to them. A cell 640 wide gives 590 for the title
    // and 360 for the name; one 150 wide would give the name -30, which becomes 0.
    ui->labelTitle->setFixedWidth(std::max(0, w - 50));
    ui->labelName->setFixedWidth(std::max(0, w <= 300 ? w - 180 : w - 280));
    QLabel* nameLabel = demoMode() ? ui->labelTitle : ui->labelName;
    setPlatformText(nameLabel, deviceName_, Qt::ElideMiddle, nameLabel->width());
    setRecordText(recordText_, false);
    // A quarter of the height, held between 100 and 150: a height of 480 gives 120, 300 gives 100
    // and 1080 gives 150. The square sits 20 pixels from the left and bottom edges.
    const int side = std::min(150, std::max(100, h / 4));
    ptz_->setGeometry(20, h - side - 20, side, side);
    refreshLayout();
}

void FloatToolWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Applies wishes that were only recorded while the overlay was hidden, such as the lock
    // icon's.
    refreshLayout();
}

void FloatToolWidget::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A fully transparent pen, so the band's rectangle gets no visible outline.
    painter.setPen(QPen(QColor(255, 255, 255, 0), 1));
    const QRect top(0, 0, width(), kBandHeight);
    if (demoMode()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(8, 23, 56, 88));
    } else {
        QLinearGradient g(top.topLeft(), top.bottomLeft());
        g.setColorAt(0, QColor(0, 0, 0, kBandAlpha));
        g.setColorAt(1, QColor(0, 0, 0, 1));
        painter.setBrush(g);
    }
    painter.drawRect(top);
    // The close button stands for the whole tool bar: the lower band is painted only while it is
    // visible. Its gradient runs the other way, darkest at the bottom edge.
    if (ui->btnVideoClose->isVisible()) {
        const QRect bottom(0, height() - kBandHeight, width(), kBandHeight);
        QLinearGradient g(bottom.topLeft(), bottom.bottomLeft());
        g.setColorAt(0, QColor(0, 0, 0, 1));
        g.setColorAt(1, QColor(0, 0, 0, kBandAlpha));
        painter.setPen(QPen(QColor(255, 255, 255, 0), 1));
        painter.setBrush(g);
        painter.drawRect(bottom);
    }
    // Drawn after the bands so that they do not darken it; the child buttons and labels are still
    // painted on top.
    if (aiVisible_) ai_.paintAi(painter, width(), height());
}
