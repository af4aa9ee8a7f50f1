/*
 * Fills two form-based widgets of the event list: a placeholder with an icon and a text, and a
 * card for one event. The constructors build the form first and then copy its widget pointers into
 * members, through which the setters and read-backs work. The placeholder loads both of its
 * pictures once and afterwards only switches between them. The card holds no event data beyond its
 * index and thumbnail, so the other read-backs ask the child widgets.
 */
#include "orv/ui/video/event/event_item_widget.h"

#include <QCheckBox>
#include <QLabel>

#include "orv/ui/common/widget_utils.h"
#include "orv/ui/resources/pictures.h"
#include "ui_event_empty_widget.h"
#include "ui_event_item_widget.h"

namespace {

QPixmap halfSize(const QString& path) {
    const QPixmap p = loadPicture(path);
    return scaledPicture(p, pictureSize(p) / 2);
}

}  // namespace

// ---- EventEmptyWidget ----------------------------------------------------------------------------

EventEmptyWidget::EventEmptyWidget(QWidget* parent)
    : QWidget(parent),
      noDevicePicture_(halfSize(QStringLiteral(":/images/icon_alarm_no_device.png"))),
      noVideoPicture_(halfSize(QStringLiteral(":/images/icon_alarm_no_video.png"))),
      ui_(new Ui::EventEmptyWidget) {
    ui_->setupUi(this);
    labelIcon = ui_->labelIcon;
    labelInfo = ui_->labelInfo;
    // Must come after the label pointers are set, because setType writes through both of them.
    setType(kNoDevice);
}

EventEmptyWidget::~EventEmptyWidget() { delete ui_; }

void EventEmptyWidget::setType(int type) {
    noDevice_ = type == kNoDevice;
    labelIcon->setPixmap(noDevice_ ? noDevicePicture_ : noVideoPicture_);
    labelInfo->setText(noDevice_ ? QStringLiteral("请先选择设备") : QStringLiteral("选择的时间段无视频"));
}

// Shares the picture of the empty range, so only the text tells a failure from an empty result,
// and showsNoDevicePicture() turns false.
void EventEmptyWidget::showFailure() {
    noDevice_ = false;
    labelIcon->setPixmap(noVideoPicture_);
    labelInfo->setText(QStringLiteral("加载失败"));
}

QString EventEmptyWidget::text() const { return labelInfo->text(); }

// ---- EventItemWidget -----------------------------------------------------------------------------

EventItemWidget::EventItemWidget(int index, QWidget* parent)
    : QWidget(parent), index_(index), ui_(new Ui::EventItemWidget) {
    setAttribute(Qt::WA_StyledBackground);
    ui_->setupUi(this);
    labelIcon = ui_->labelIcon;
    labelTitleMain = ui_->labelTitleMain;
    labelTitleSub = ui_->labelTitleSub;
    checkSelect = ui_->checkSelect;
    // An explicit hide keeps the box hidden when the card itself is shown, until
    // setSelectable(true).
    checkSelect->hide();
    labelDuration = ui_->labelDuration;
    // The signal also fires when setChecked() changes the state from code, but not when the state
    // stays the same.
    connect(checkSelect, &QCheckBox::stateChanged, this,
            [this](int state) { emit selectChanged(index_, state == Qt::Checked); });
}

EventItemWidget::~EventItemWidget() { delete ui_; }

void EventItemWidget::setDuration(int seconds) {
    if (seconds <= 0) {
        labelDuration->setText(QString());
        return;
    }
    // Both parts are padded to two digits: 75 gives "01:15" and 3725 gives "62:05".
    labelDuration->setText(
        QStringLiteral("%1:%2").arg(seconds / 60, 2, 10, QLatin1Char('0')).arg(seconds % 60, 2, 10, QLatin1Char('0')));
}

void EventItemWidget::setThumb(const QPixmap& pixmap) {
    thumb_ = pixmap;
    labelIcon->setPixmap(pixmap);
}

void EventItemWidget::setTitleMain(const QString& text) { setPlatformText(labelTitleMain, text); }

void EventItemWidget::setTitleSub(const QString& text) { setPlatformText(labelTitleSub, text); }

void EventItemWidget::setChecked(bool checked) { checkSelect->setChecked(checked); }

bool EventItemWidget::isChecked() const { return checkSelect->isChecked(); }

void EventItemWidget::setSelectable(bool selectable) { checkSelect->setVisible(selectable); }

QString EventItemWidget::durationText() const { return labelDuration->text(); }

QString EventItemWidget::titleMain() const { return labelTitleMain->text(); }

QString EventItemWidget::titleSub() const { return labelTitleSub->text(); }

QPixmap EventItemWidget::thumb() const { return thumb_; }

// isVisibleTo(this) gives the right answer even while the card is not on the screen, where
// isVisible() would be false.
bool EventItemWidget::isSelectable() const { return checkSelect->isVisibleTo(this); }
