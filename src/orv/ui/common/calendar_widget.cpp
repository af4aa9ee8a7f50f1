/*
 * Paints the day cells of a stock calendar by hand and stacks two bars of its own above the month
 * table. The base class hides the stock navigation bar and sets up mouse tracking, which the hover
 * colour in paintCell depends on. The derived class turns the page with its buttons, and the
 * calendar's currentPageChanged signal then rewrites the month label, so the label follows however
 * the page was changed. The close button reports the selected date through two signals.
 */
#include "orv/ui/common/calendar_widget.h"

#include <QCursor>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPushButton>
#include <QTableView>
#include <QTextCharFormat>
#include <QVBoxLayout>

#include "ui_calendar_close_widget.h"
#include "ui_calendar_top_widget.h"

namespace {

const QColor kBlue(33, 119, 255);
const QColor kText(0, 0, 0, 164);
const QColor kFaint(0, 0, 0, 64);
const QColor kHeaderText(0, 0, 0, 166);

}  // namespace

void QBaseCustomStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                     const QWidget* widget) const {
    if (element == PE_FrameFocusRect) return;
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

QBaseCalendarWidget::QBaseCalendarWidget(QWidget* parent) : QCalendarWidget(parent) {
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("background-color: #ffffff;"));
    setLocale(QLocale(QLocale::Chinese));
    setNavigationBarVisible(false);
    setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    setHorizontalHeaderFormat(QCalendarWidget::SingleLetterDayNames);
    // A widget does not own its style: the calendar is the style's parent.
    auto* customStyle = new QBaseCustomStyle();
    customStyle->setParent(this);
    setStyle(customStyle);

    QTextCharFormat format;
    format.setForeground(kHeaderText);
    format.setBackground(Qt::white);
    setHeaderTextFormat(format);
    // QCalendarWidget colours Saturday and Sunday red by default; one format for all seven days
    // gives the header a single colour.
    for (int day = Qt::Monday; day <= Qt::Sunday; ++day) setWeekdayTextFormat(static_cast<Qt::DayOfWeek>(day), format);

    setMouseTracking(true);
    // The month table is an internal child of QCalendarWidget with no accessor, so it is searched
    // for. Tracking makes it report moves with no button held. view_ stays null when no table is
    // found, and paintCell allows for that.
    const QList<QTableView*> views = findChildren<QTableView*>();
    for (QTableView* v : views) {
        v->setMouseTracking(true);
        view_ = v;
    }
}

// Repaints so that paintCell compares the cells with the new mouse position.
void QBaseCalendarWidget::mouseMoveEvent(QMouseEvent*) { update(); }

void QBaseCalendarWidget::paintCell(QPainter* painter, const QRect& rect, const QDate& date) const {
    painter->save();
    painter->setPen(Qt::NoPen);
    painter->fillRect(rect, Qt::white);
    painter->restore();

    const QString day = QString::number(date.day());
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The order of the tests decides the colour: a selected today is white on blue, and today
    // stays blue even when it lies after the maximum date.
    if (date == selectedDate()) {
        painter->setPen(Qt::NoPen);
        painter->fillRect(rect, kBlue);
        painter->setPen(Qt::white);
    } else if (date == QDate::currentDate()) {
        painter->setPen(kBlue);
    } else if (date <= maximumDate()) {
        const QPoint cursor = QCursor::pos();
        // The cell's rectangle is in viewport coordinates and the cursor's position in screen
        // coordinates, so the corner is mapped before the two are compared.
        const QPoint corner = view_ ? view_->viewport()->mapToGlobal(rect.topLeft()) : QPoint(0, 0);
        painter->setPen(QRect(corner, rect.size()).contains(cursor) ? kBlue : kText);
    } else {
        painter->setPen(kFaint);
    }
    painter->drawText(rect, Qt::AlignCenter, day);
    painter->restore();
}

QCustomCalendarWidget::QCustomCalendarWidget(QWidget* parent)
    : QBaseCalendarWidget(parent), topUi_(new Ui::CalendarTopWidget), closeUi_(new Ui::CalendarCloseWidget) {
    // Ties the calendar to its size hint, so it grows by the height of the inserted bars.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    // Both bars go into the calendar's own layout, above its month table, so
    // they are made here from their forms and inserted by hand.
    auto* vbox = qobject_cast<QVBoxLayout*>(layout());

    auto* top = new QWidget(this);
    topUi_->setupUi(top);
    top->setAttribute(Qt::WA_StyledBackground);
    monthActions_.add(topUi_->CalendarLeftMonthBtn, [this] { showPreviousMonth(); });
    monthActions_.add(topUi_->CalendarRightMonthBtn, [this] { showNextMonth(); });
    connect(topUi_->CalendarLeftMonthBtn, &QPushButton::clicked, this, &QCustomCalendarWidget::onbtnClicked);
    connect(topUi_->CalendarRightMonthBtn, &QPushButton::clicked, this, &QCustomCalendarWidget::onbtnClicked);
    connect(topUi_->CalendarTodayBtn, &QPushButton::clicked, this, [this]() {
        // showToday only turns the page to the current month; the selection has to be moved
        // separately.
        showToday();
        setSelectedDate(QDate::currentDate());
    });
    if (vbox) vbox->insertWidget(0, top);
    // The signal connection that keeps the label current is made further down, so the opening
    // month is written by hand.
    setDataLabelText(selectedDate().year(), selectedDate().month());

    auto* closeRow = new QWidget(this);
    closeUi_->setupUi(closeRow);
    closeRow->setAttribute(Qt::WA_StyledBackground);
    connect(closeUi_->CalendarCloseBtn, &QPushButton::clicked, this, [this]() {
        const QDate date = selectedDate();
        // activated is QCalendarWidget's own signal for a chosen date, so its listeners are told
        // of the close button as well.
        emit signalSetCalendarTime(date);
        emit activated(date);
    });
    // Also inserted at index 0, which pushes the month bar down: the order is close row, month
    // bar, table.
    if (vbox) vbox->insertWidget(0, closeRow);

    connect(this, &QCalendarWidget::currentPageChanged, this, &QCustomCalendarWidget::setDataLabelText);
}

QCustomCalendarWidget::~QCustomCalendarWidget() {
    // The form objects only hold pointers; the widgets they point to are children of the calendar
    // and go with it.
    delete topUi_;
    delete closeUi_;
}

QLabel* QCustomCalendarWidget::dateLabel() const { return topUi_->CalendarDataLabel; }

void QCustomCalendarWidget::setDataLabelText(int year, int month) {
    topUi_->CalendarDataLabel->setText(QStringLiteral("%1年%2月").arg(year).arg(month));
}

// Works only as a slot: sender() is null in a direct call, and it is what picks the action.
void QCustomCalendarWidget::onbtnClicked() { monthActions_.run(sender()); }

void QCustomCalendarWidget::mouseMoveEvent(QMouseEvent* event) { QBaseCalendarWidget::mouseMoveEvent(event); }
