/*
 * Joins the one day selected in the calendar with two time fields into the range it reports.
 * Button clicks go through btnClicked() to the action stored in handlers_, and OK, Cancel, close
 * and the loss of activation all end in hide(), so the dialog object and its picked values remain
 * for the next showing. Today's date comes from today_, which must be callable from the
 * constructor on.
 */
#include "orv/ui/video/event/event_calendar_widget.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimeEdit>

#include "orv/ui/common/calendar_widget.h"
#include "ui_event_calendar_widget.h"

EventCalendarWidget::EventCalendarWidget(QWidget* parent)
    : QDialog(parent), ui_(new Ui::EventCalendarWidget), today_([]() { return QDate::currentDate(); }) {
    ui_->setupUi(this);
    ui_->timeEditBegin->setTime(QTime(0, 0));
    // The default range covers the selected day from 00:00:00 to 23:59:00.
    ui_->timeEditEnd->setTime(QTime(23, 59));
    setDateLimits();
    const QDate today = today_();
    // Written by hand for the first month, as the calendar's page signal is connected only at the
    // end of the constructor.
    updateDateLabel(today.year(), today.month());
    setFocusPolicy(Qt::StrongFocus);
    setFocus();
    // Qt::Window keeps the popup a top-level window even when it has a parent.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    installEventFilter(this);
    handlers_.add(ui_->btnClose, [this] { hide(); });
    handlers_.add(ui_->btnPreMonth, [this] { showPreviousMonth(); });
    handlers_.add(ui_->btnNextMonth, [this] { showNextMonth(); });
    handlers_.add(ui_->btnCommonOk, [this] { acceptRange(); });
    handlers_.add(ui_->btnCommonCancel, [this] { hide(); });
    handlers_.add(ui_->btnToday, [this] { showToday(); });
    for (QPushButton* b :
         {ui_->btnClose, ui_->btnPreMonth, ui_->btnNextMonth, ui_->btnCommonOk, ui_->btnCommonCancel, ui_->btnToday})
        connect(b, &QPushButton::clicked, this, &EventCalendarWidget::btnClicked);
    connect(ui_->widgetCalendar, &QCalendarWidget::currentPageChanged, this, &EventCalendarWidget::updateDateLabel);
}

EventCalendarWidget::~EventCalendarWidget() { delete ui_; }

QBaseCalendarWidget* EventCalendarWidget::calendar() const { return ui_->widgetCalendar; }

QTimeEdit* EventCalendarWidget::beginEdit() const { return ui_->timeEditBegin; }

QTimeEdit* EventCalendarWidget::endEdit() const { return ui_->timeEditEnd; }

QLabel* EventCalendarWidget::dateLabel() const { return ui_->labelDate; }

void EventCalendarWidget::setTodaySource(std::function<QDate()> today) {
    // An empty function is ignored, so today_ can be called without a test. The new source reaches
    // the calendar's limits at the next show.
    if (today) today_ = std::move(today);
}

void EventCalendarWidget::setDateLimits() {
    const QDate today = today_();
    // Both ends can be picked, which makes 366 days: today and the 365 before it.
    ui_->widgetCalendar->setDateRange(today.addDays(-kDaysBack), today);
}

// Begin and end take the same selected day, so a range cannot run past midnight.
QDateTime EventCalendarWidget::beginTime() const {
    return QDateTime(ui_->widgetCalendar->selectedDate(), ui_->timeEditBegin->time(), Qt::LocalTime);
}

QDateTime EventCalendarWidget::endTime() const {
    return QDateTime(ui_->widgetCalendar->selectedDate(), ui_->timeEditEnd->time(), Qt::LocalTime);
}

void EventCalendarWidget::updateDateLabel(int year, int month) {
    ui_->labelDate->setText(QStringLiteral("%1年%2月").arg(year).arg(month));
}

void EventCalendarWidget::btnClicked() {
    handlers_.run(sender());
}

void EventCalendarWidget::showPreviousMonth() { ui_->widgetCalendar->showPreviousMonth(); }

void EventCalendarWidget::showNextMonth() { ui_->widgetCalendar->showNextMonth(); }

void EventCalendarWidget::acceptRange() {
    // Emitted before hiding, so receivers have the range before widgetShow(false) reaches them.
    emit timeRangeChanged(beginTime(), endTime());
    hide();
}

void EventCalendarWidget::showToday() {
    const QDate today = today_();
    ui_->widgetCalendar->setCurrentPage(today.year(), today.month());
    ui_->widgetCalendar->setSelectedDate(today);
}

bool EventCalendarWidget::eventFilter(QObject* watched, QEvent* event) {
    // ActivationChange comes on gaining activation as well as on losing it; the comparison with
    // the active window keeps the popup open in the first case.
    if (watched == this && event->type() == QEvent::ActivationChange && QApplication::activeWindow() != this) hide();
    return QDialog::eventFilter(watched, event);
}

void EventCalendarWidget::showEvent(QShowEvent* event) {
    // Renewed on every show, because a popup kept alive past midnight would otherwise still end at
    // the former day.
    setDateLimits();
    QDialog::showEvent(event);
    emit widgetShow(true);
}

void EventCalendarWidget::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    emit widgetShow(false);
}

void EventCalendarWidget::resizeEvent(QResizeEvent*) {}
