/*
 * Builds nine rows of number label, date edit and ruler once, then reaches them by channel index
 * through parallel lists. Page calls go down to the ruler of that index, and ruler reports come
 * back up through two relay methods, one of which also runs the drag tip. A confirmed calendar
 * pick clears the row's bars and moves its ruler to the new day. The cursor line belongs to no
 * row: an event filter paints it on a mouse-transparent label that covers the scroll area.
 */
#include "orv/ui/video/playback/video_time_line_widget.h"

#include <QCalendarWidget>
#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

#include "orv/ui/common/calendar_widget.h"
#include "orv/ui/common/popup_placement.h"
#include "orv/ui/video/playback/time_line_parts.h"

namespace {

QDate systemToday() { return QDate::currentDate(); }

}  // namespace

// today_ must be set before initControl runs, because the date edits take their range from it.
VideoTimeLineWidget::VideoTimeLineWidget(QWidget* parent) : QScrollArea(parent), today_(systemToday) {
    // The members start at values that differ from the final ones, so the
    // setters below take effect on the rows that initControl builds.
    initControl();
    setMargin(0);
    setSpacing(0);
    setLabWidth(50);
    // The starting colour is (230, 230, 231), so this call passes the equality check and styles
    // the labels just built; the background colour works the same way.
    setTextColor(QColor(230, 230, 230));
    setBgColor(QColor(60, 60, 60));
    setWidgetResizable(true);
    visibleRows_ = 1;
    selected_ = 0;

    // A child of the scroll area, not of the content, so the line stays put while the rows scroll.
    // Mouse events pass through it to the rulers.
    overlay_ = new QLabel(this);
    overlay_->setAttribute(Qt::WA_TransparentForMouseEvents);
    overlay_->resize(size());
    overlay_->installEventFilter(this);
    overlay_->raise();
    tip_ = new TimeFlowTip(this);
    tip_->hide();
}

VideoTimeLineWidget::~VideoTimeLineWidget() = default;

// An empty function restores the system date. The pickers keep their present range until
// refreshDateRange runs.
void VideoTimeLineWidget::setToday(std::function<QDate()> today) { today_ = today ? std::move(today) : systemToday; }

// Seconds since the epoch at local midnight: in a UTC+8 zone the day after the epoch gives 86400 -
// 28800 = 57600.
int VideoTimeLineWidget::localMidnight(const QDate& date) const {
    return static_cast<int>(QDateTime(date, QTime(0, 0)).toSecsSinceEpoch());
}

// One loop fills all the lists, so index i means the same channel in each of them.
void VideoTimeLineWidget::initControl() {
    content_ = new QWidget();
    contentLayout_ = new QVBoxLayout(content_);
    contentLayout_->setContentsMargins(margin_, margin_, margin_, margin_);
    contentLayout_->setSpacing(spacing_);
    content_->setStyleSheet(QStringLiteral("background-color: %1;").arg(bgColor_.name()));
    setWidget(content_);

    // Read once, so that all rows get the same range even if midnight passes during the loop.
    const QDate today = today_();
    for (int i = 0; i < kRows; ++i) {
        auto* row = new QWidget(content_);
        row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        row->setMinimumHeight(kRowHeight);
        row->setAttribute(Qt::WA_TranslucentBackground);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        // This spacing, the label's width and the date edit's width add up to kRulerLeft. Change
        // them together, or the cursor line leaves the middle of the rulers.
        h->setSpacing(5);

        auto* label = new QLabel(QStringLiteral("%1").arg(i + 1), row);
        label->setObjectName(QStringLiteral("labelChName"));
        label->setAlignment(Qt::AlignCenter);
        label->setSizePolicy(QSizePolicy::Fixed, label->sizePolicy().verticalPolicy());
        label->setFixedWidth(17);
        h->addWidget(label);

        auto* edit = new QCustomDateTimeEdit(today, row);
        edit->setObjectName(QStringLiteral("dateChannelEdit"));
        edit->setEnabled(false);
        edit->setMouseTracking(true);
        edit->setCalendarPopup(true);
        auto* calendar = new QCustomCalendarWidget(edit);
        edit->setCalendarWidget(calendar);
        // Qt places the calendar by its size hint, which the first time is
        // smaller than the styled calendar that shows: placed again at its
        // real size, it never hangs past the bottom of the screen.
        keepPopupPlaced(calendar->window(), edit, PopupSide::Below);
        // Browsing the calendar must not change the edit by itself: only a
        // confirmed pick does.
        calendar->disconnect(SIGNAL(selectionChanged()));
        calendar->disconnect(SIGNAL(clicked(QDate)));
        // The edit must take the date first, because onDatePicked reads it back from the edit.
        connect(
            calendar, &QCustomCalendarWidget::signalSetCalendarTime, this,
            [this, edit](const QDate& date) {
                edit->setDate(date);
                onDatePicked(edit);
            },
            Qt::DirectConnection);
        connect(
            calendar, &QCalendarWidget::activated, this, [this, edit](const QDate&) { onDatePicked(edit); },
            Qt::DirectConnection);
        // Both ends count, so 366 days can be picked.
        edit->setMinimumDate(today.addDays(-365));
        edit->setMaximumDate(today);
        edit->setContextMenuPolicy(Qt::NoContextMenu);
        edit->setFixedWidth(55);
        edit->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        edit->setDisplayFormat(QStringLiteral("MM-dd"));
        // Carries the row index, from which onDatePicked finds the ruler that belongs to the edit.
        auto* info = new QChannelUserInfo(i);
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        edit->setUserData(QChannelUserInfo::kUserDataId, info);
        QT_WARNING_POP
        h->addWidget(edit);

        auto* ruler = new VideoCh(i, row);
        ruler->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        ruler->setFixedHeight(VideoCh::kRulerHeight);
        connect(ruler, &VideoCh::timeChanged, this, &VideoTimeLineWidget::onRulerTimeChanged);
        connect(ruler, &VideoCh::selectChanged, this, &VideoTimeLineWidget::onRulerSelectChanged);
        h->addWidget(ruler);

        contentLayout_->addWidget(row, 0, Qt::AlignTop);
        labels_.append(label);
        dateEdits_.append(edit);
        rulers_.append(ruler);
        rows_.append(row);
        userInfos_.append(info);
        row->setVisible(i < kMaxShownRows);
    }
    setMinimumHeight(kMaxShownRows * kRowHeight);
    setMaximumHeight(kMaxShownRows * kRowHeight);
    content_->resize(width(), kMaxShownRows * kRowHeight);
}

// ---- properties ------------------------------------------------------------------------

void VideoTimeLineWidget::setMargin(int margin) {
    if (margin == margin_) return;
    margin_ = margin;
    if (contentLayout_) contentLayout_->setContentsMargins(margin, margin, margin, margin);
}

void VideoTimeLineWidget::setSpacing(int spacing) {
    if (spacing == spacing_) return;
    spacing_ = spacing;
    if (contentLayout_) contentLayout_->setSpacing(spacing);
}

void VideoTimeLineWidget::setLabWidth(int width) { labWidth_ = width; }

void VideoTimeLineWidget::setLineWidth(int width) { lineWidth_ = width; }

void VideoTimeLineWidget::setLineColor(const QColor& color) { lineColor_ = color; }

void VideoTimeLineWidget::setTextColor(const QColor& color) {
    if (color == textColor_) return;
    textColor_ = color;
    for (QLabel* label : labels_) label->setStyleSheet(QStringLiteral("color:%1").arg(color.name()));
}

// The style sheet gets the colour with its alpha, so a translucent one stays translucent: (60, 60,
// 60) becomes #ff3c3c3c.
void VideoTimeLineWidget::setBgColor(const QColor& color) {
    if (color == bgColor_) return;
    bgColor_ = color;
    // The rows sit on the content panel, which paints its own background.
    if (content_) content_->setStyleSheet(QStringLiteral("background-color: %1;").arg(color.name(QColor::HexArgb)));
    update();
}

void VideoTimeLineWidget::setVideoTextColor(const QColor& color) {
    if (color == videoTextColor_) return;
    videoTextColor_ = color;
    for (VideoCh* r : rulers_) r->setScaleColor(color);
}

void VideoTimeLineWidget::setVideoBgColor(const QColor& color) { videoBgColor_ = color; }

void VideoTimeLineWidget::setVideoChColor(const QColor& color) {
    if (color == videoChColor_) return;
    videoChColor_ = color;
    for (VideoCh* r : rulers_) r->setBackgroundColor(color);
}

void VideoTimeLineWidget::setVideoDataColor(const QColor& color) {
    if (color == videoDataColor_) return;
    videoDataColor_ = color;
    for (VideoCh* r : rulers_) r->setBarColor(color);
}

// ---- operations ------------------------------------------------------------------------

void VideoTimeLineWidget::setVisibleRows(int rows, int first) {
    visibleRows_ = rows;
    // With rows = 4 and first = 8 only row 8 shows, since the list ends there.
    for (int i = 0; i < rows_.size(); ++i) rows_[i]->setVisible(i >= first && i < first + rows);
    // The widget grows to four rows at most and the content takes the full height: nine rows give
    // a 128 pixel widget over 288 pixels of content, which scrolls.
    const int shown = rows <= kMaxShownRows ? rows * kRowHeight : kMaxShownRows * kRowHeight;
    setMinimumHeight(shown);
    setMaximumHeight(shown);
    content_->resize(width(), rows * kRowHeight);
}

void VideoTimeLineWidget::setPoint(int channel, int time, bool force) {
    if (validChannel(channel)) rulers_[channel]->setPoint(time, force);
}

void VideoTimeLineWidget::setDatas(int channel, const TimeLineSegmentList& segments, bool emitSignal) {
    if (validChannel(channel)) rulers_[channel]->setDatas(segments, emitSignal);
}

void VideoTimeLineWidget::setChannelDate(int channel, int dayStart) {
    if (validChannel(channel)) rulers_[channel]->setDate(dayStart);
}

// The ruler's enabled state also decides whether syncChannels reads from or writes to the row.
void VideoTimeLineWidget::setChannelEnabled(int channel, bool enabled) {
    if (!validChannel(channel)) return;
    rulers_[channel]->setEnabled(enabled);
    dateEdits_[channel]->setEnabled(enabled);
}

// The number label and the row itself stay as they are.
void VideoTimeLineWidget::setChannelVisible(int channel, bool visible) {
    if (!validChannel(channel)) return;
    rulers_[channel]->setVisible(visible);
    dateEdits_[channel]->setVisible(visible);
}

// Scales other than 1 and 10 are ignored. Hidden and disabled rows are scaled too, so turning the
// page keeps one scale.
void VideoTimeLineWidget::setTimeScale(int scale) {
    if (scale != 1 && scale != 10) return;
    for (VideoCh* r : rulers_) r->setTimeScale(scale);
}

// Stores the index without emitting selectChanged, so a selection set by the page does not come
// back to it as a user's click.
void VideoTimeLineWidget::setSelectedChannel(int channel) {
    if (validChannel(channel)) selected_ = channel;
}

// Copies the day and position of one row to every other enabled row, on hidden pages too. Returns
// false, changing nothing, when the source is invalid or disabled.
bool VideoTimeLineWidget::syncChannels(int channel) {
    if (!validChannel(channel) || !rulers_[channel]->isEnabled()) return false;
    // Taken before the loop, so all rows get the same pair even if a report sent on the way moves
    // the source.
    const int day = static_cast<int>(rulers_[channel]->dayStart());
    const double position = rulers_[channel]->position();
    for (int i = 0; i < rulers_.size(); ++i) {
        VideoCh* r = rulers_[i];
        if (i == channel || !r->isEnabled()) continue;
        // Must be read before setDate, or the comparison below could not tell a changed day from
        // an unchanged one.
        const int oldDay = static_cast<int>(r->dayStart());
        r->setDate(day);
        // Does not lead to onDatePicked, which is connected to the calendar's signals and not to
        // the edit's.
        dateEdits_[i]->setDate(QDateTime::fromSecsSinceEpoch(day).date());
        // A row whose day changed reports only the reload; its segments
        // arrive later and keep this position when it lies within them.
        r->setPoint(position, day == oldDay);
    }
    return true;
}

void VideoTimeLineWidget::resetChannel(int channel) {
    if (!validChannel(channel)) return;
    const QDate today = today_();
    // The old day's bars go before the day changes, so they never stand under the new date.
    rulers_[channel]->setDatas(TimeLineSegmentList(), false);
    rulers_[channel]->setDate(localMidnight(today));
    dateEdits_[channel]->setDate(today);
    // The row stays out of syncChannels until setChannelEnabled turns it on again.
    rulers_[channel]->setEnabled(false);
    dateEdits_[channel]->setEnabled(false);
}

void VideoTimeLineWidget::resetChannels() {
    for (int i = 0; i < rulers_.size(); ++i) resetChannel(i);
}

// Moves the range along once the day has changed. QDateTimeEdit pulls a date that falls below the
// new minimum up to it.
void VideoTimeLineWidget::refreshDateRange() {
    const QDate today = today_();
    for (QCustomDateTimeEdit* edit : dateEdits_) {
        edit->setMinimumDate(today.addDays(-365));
        edit->setMaximumDate(today);
    }
}

QString VideoTimeLineWidget::channelTimeText(int channel) const {
    return validChannel(channel) ? rulers_[channel]->timeText() : QString();
}

// Middle of the space right of kRulerLeft: a content width of 882 gives (882 - 82) / 2 + 82 = 482.
// The content's width is used because a vertical scroll bar makes it narrower than the widget.
int VideoTimeLineWidget::cursorX() const { return (content_->width() - kRulerLeft) / 2 + kRulerLeft; }

// ---- relaying ----------------------------------------------------------------------------

void VideoTimeLineWidget::onRulerTimeChanged(int channel, uint64_t time, bool reload, bool moving, bool byUser) {
    // Any report without `moving` hides the tip, whichever channel sent it.
    if (moving) {
        if (!tip_->isVisible()) {
            // Placed once per appearance, centred on the cursor line and just above the widget: at
            // width 882 it starts at 382 and spans 200, so its middle is 482.
            tip_->move(mapToGlobal(QPoint((width() - kTipWidth - kRulerLeft) / 2 + kRulerLeft, -kTipHeight)));
            tip_->setBackgroundColor(lineColor_);
            tip_->setTextColor(textColor_);
            tip_->show();
        }
        tip_->setText(channelTimeText(channel));
    } else {
        tip_->hide();
    }
    emit timeChanged(channel, time, reload, byUser);
}

// selected_ is not changed here. The listener has to answer with setSelectedChannel, otherwise the
// next click on the same ruler is reported again.
void VideoTimeLineWidget::onRulerSelectChanged(int channel) {
    if (channel != selected_) emit selectChanged(channel);
}

void VideoTimeLineWidget::onDatePicked(QCustomDateTimeEdit* edit) {
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    auto* info = static_cast<QChannelUserInfo*>(edit->userData(QChannelUserInfo::kUserDataId));
    QT_WARNING_POP
    if (!info || !validChannel(info->channel())) return;
    // Midnights of different days lie about 86400 seconds apart, so the 0.1 tolerance below can
    // only match the same day.
    const int dayStart = localMidnight(edit->date());
    VideoCh* r = rulers_[info->channel()];
    // The same day again keeps its bars: nothing needs fetching.
    if (std::fabs(r->dayStart() - dayStart) <= 0.1) return;
    r->setDatas(TimeLineSegmentList(), false);
    setChannelDate(info->channel(), dayStart);
}

// ---- cursor line ---------------------------------------------------------------------------

bool VideoTimeLineWidget::eventFilter(QObject* watched, QEvent* event) {
    // Returning true keeps QLabel from painting over the line. Everything else must reach
    // QScrollArea, which filters events of its own content widget.
    if (watched == overlay_ && event->type() == QEvent::Paint) {
        paintCursor();
        return true;
    }
    return QScrollArea::eventFilter(watched, event);
}

// Call it only while the overlay handles a paint event; QPainter cannot draw on a widget at other
// times.
void VideoTimeLineWidget::paintCursor() {
    QPainter painter(overlay_);
    painter.setPen(QPen(lineColor_, lineWidth_));
    const int x = cursorX();
    painter.drawLine(x, 0, x, overlay_->height());
}

void VideoTimeLineWidget::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // Both pointers are null until the constructor has created their widgets, and a resize may
    // come before that.
    if (content_) content_->resize(width(), visibleRows_ * kRowHeight);
    if (overlay_) overlay_->resize(size());
}
