#include "orv/ui/video/event/event_calendar_widget.h"

#include <QApplication>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "orv/ui/common/calendar_widget.h"
#include "orv/ui/video/hub/named_widgets.h"

namespace {

QWidget* namedWidget(QWidget* parent, const char* name) {
    auto* w = new QWidget(parent);
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

}  // namespace

EventCalendarWidget::EventCalendarWidget(QWidget* parent)
    : QDialog(parent), today_([]() { return QDate::currentDate(); }) {
    buildForm();
    timeEditBegin->setDisplayFormat(QStringLiteral("HH:mm"));
    timeEditEnd->setDisplayFormat(QStringLiteral("HH:mm"));
    timeEditBegin->setTime(QTime(0, 0));
    timeEditEnd->setTime(QTime(23, 59));
    setDateLimits();
    const QDate today = today_();
    updateDateLabel(today.year(), today.month());
    setFocusPolicy(Qt::StrongFocus);
    setFocus();
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    installEventFilter(this);
    for (QPushButton* b : {btnClose, btnPreMonth, btnNextMonth, btnCommonOk, btnCommonCancel, btnToday})
        connect(b, &QPushButton::clicked, this, &EventCalendarWidget::btnClicked);
    connect(widgetCalendar, &QCalendarWidget::currentPageChanged, this, &EventCalendarWidget::updateDateLabel);
}

void EventCalendarWidget::buildForm() {
    setObjectName(QStringLiteral("EventCalendarWidget"));
    resize(273, 393);
    setMaximumWidth(677);
    auto* verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(2);
    verticalLayout->setContentsMargins(2, 2, 2, 2);

    QWidget* widget_4 = namedWidget(this, "widget_4");
    widget_4->setFixedHeight(30);
    auto* horizontalLayout_5 = new QHBoxLayout(widget_4);
    horizontalLayout_5->setObjectName(QStringLiteral("horizontalLayout_5"));
    horizontalLayout_5->setContentsMargins(0, 0, 0, 0);
    btnClose = makeNamedButton(widget_4, "btnClose");
    horizontalLayout_5->addStretch();
    horizontalLayout_5->addWidget(btnClose);
    verticalLayout->addWidget(widget_4);

    QWidget* widget_2 = namedWidget(this, "widget_2");
    widget_2->setMinimumHeight(30);
    auto* horizontalLayout_4 = new QHBoxLayout(widget_2);
    horizontalLayout_4->setObjectName(QStringLiteral("horizontalLayout_4"));
    horizontalLayout_4->setSpacing(6);
    horizontalLayout_4->setContentsMargins(16, 0, 16, 2);
    btnPreMonth = makeNamedButton(widget_2, "btnPreMonth");
    labelDate = makeNamedLabel(widget_2, "labelDate");
    btnNextMonth = makeNamedButton(widget_2, "btnNextMonth");
    btnToday = makeNamedButton(widget_2, "btnToday", QStringLiteral("回到今天"));
    horizontalLayout_4->addWidget(btnPreMonth);
    horizontalLayout_4->addWidget(labelDate);
    horizontalLayout_4->addWidget(btnNextMonth);
    horizontalLayout_4->addStretch();
    horizontalLayout_4->addWidget(btnToday);
    verticalLayout->addWidget(widget_2);

    QWidget* widgetLine = namedWidget(this, "widgetLine");
    widgetLine->setFixedHeight(1);
    widgetLine->setStyleSheet(QStringLiteral("background-color: rgb(233, 233, 233);"));
    verticalLayout->addWidget(widgetLine);

    widgetCalendar = new QBaseCalendarWidget(this);
    widgetCalendar->setObjectName(QStringLiteral("widgetCalendar"));
    verticalLayout->addWidget(widgetCalendar);

    QWidget* widget_3 = namedWidget(this, "widget_3");
    widget_3->setMinimumHeight(70);
    auto* verticalLayout_2 = new QVBoxLayout(widget_3);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout_2->setSpacing(6);
    verticalLayout_2->setContentsMargins(9, 9, 9, 9);
    QWidget* widget = namedWidget(widget_3, "widget");
    auto* horizontalLayout_3 = new QHBoxLayout(widget);
    horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));
    horizontalLayout_3->setContentsMargins(0, 0, 0, 6);
    auto* widgetTimeRange = new QGroupBox(widget);
    widgetTimeRange->setObjectName(QStringLiteral("widgetTimeRange"));
    auto* horizontalLayout = new QHBoxLayout(widgetTimeRange);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(6);
    horizontalLayout->setContentsMargins(12, 2, 12, 2);
    timeEditBegin = new QTimeEdit(widgetTimeRange);
    timeEditBegin->setObjectName(QStringLiteral("timeEditBegin"));
    timeEditEnd = new QTimeEdit(widgetTimeRange);
    timeEditEnd->setObjectName(QStringLiteral("timeEditEnd"));
    horizontalLayout->addStretch();
    horizontalLayout->addWidget(timeEditBegin);
    horizontalLayout->addWidget(makeNamedLabel(widgetTimeRange, "label", QStringLiteral("至")));
    horizontalLayout->addWidget(timeEditEnd);
    horizontalLayout->addStretch();
    horizontalLayout_3->addWidget(widgetTimeRange);
    verticalLayout_2->addWidget(widget);
    auto* horizontalLayout_2 = new QHBoxLayout();
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    horizontalLayout_2->setSpacing(16);
    btnCommonCancel = makeNamedButton(widget_3, "btnCommonCancel", QStringLiteral("取消"));
    btnCommonOk = makeNamedButton(widget_3, "btnCommonOk", QStringLiteral("确定"));
    horizontalLayout_2->addStretch();
    horizontalLayout_2->addWidget(btnCommonCancel);
    horizontalLayout_2->addWidget(btnCommonOk);
    verticalLayout_2->addLayout(horizontalLayout_2);
    verticalLayout->addWidget(widget_3);
}

void EventCalendarWidget::setTodaySource(std::function<QDate()> today) {
    if (today) today_ = std::move(today);
}

void EventCalendarWidget::setDateLimits() {
    const QDate today = today_();
    widgetCalendar->setDateRange(today.addDays(-kDaysBack), today);
}

QDateTime EventCalendarWidget::beginTime() const {
    return QDateTime(widgetCalendar->selectedDate(), timeEditBegin->time(), Qt::LocalTime);
}

QDateTime EventCalendarWidget::endTime() const {
    return QDateTime(widgetCalendar->selectedDate(), timeEditEnd->time(), Qt::LocalTime);
}

void EventCalendarWidget::updateDateLabel(int year, int month) {
    labelDate->setText(QStringLiteral("%1年%2月").arg(year).arg(month));
}

void EventCalendarWidget::btnClicked() {
    QObject* s = sender();
    if (s == btnPreMonth) {
        widgetCalendar->showPreviousMonth();
    } else if (s == btnNextMonth) {
        widgetCalendar->showNextMonth();
    } else if (s == btnCommonOk) {
        emit timeRangeChanged(beginTime(), endTime());
        hide();
    } else if (s == btnCommonCancel || s == btnClose) {
        hide();
    } else if (s == btnToday) {
        const QDate today = today_();
        widgetCalendar->setCurrentPage(today.year(), today.month());
        widgetCalendar->setSelectedDate(today);
    }
}

bool EventCalendarWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == this && event->type() == QEvent::ActivationChange && QApplication::activeWindow() != this) hide();
    return QDialog::eventFilter(watched, event);
}

void EventCalendarWidget::showEvent(QShowEvent* event) {
    setDateLimits();
    QDialog::showEvent(event);
    emit widgetShow(true);
}

void EventCalendarWidget::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    emit widgetShow(false);
}

void EventCalendarWidget::resizeEvent(QResizeEvent*) {}
