#include "orv/ui/common/calendar_widget.h"

#include <QCursor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPushButton>
#include <QTableView>
#include <QTextCharFormat>
#include <QVBoxLayout>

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
    for (int day = Qt::Monday; day <= Qt::Sunday; ++day) setWeekdayTextFormat(static_cast<Qt::DayOfWeek>(day), format);

    setMouseTracking(true);
    const QList<QTableView*> views = findChildren<QTableView*>();
    for (QTableView* v : views) {
        v->setMouseTracking(true);
        view_ = v;
    }
}

void QBaseCalendarWidget::mouseMoveEvent(QMouseEvent*) { update(); }

void QBaseCalendarWidget::paintCell(QPainter* painter, const QRect& rect, const QDate& date) const {
    painter->save();
    painter->setPen(Qt::NoPen);
    painter->fillRect(rect, Qt::white);
    painter->restore();

    const QString day = QString::number(date.day());
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (date == selectedDate()) {
        painter->setPen(Qt::NoPen);
        painter->fillRect(rect, kBlue);
        painter->setPen(Qt::white);
    } else if (date == QDate::currentDate()) {
        painter->setPen(kBlue);
    } else if (date <= maximumDate()) {
        const QPoint cursor = QCursor::pos();
        const QPoint corner = view_ ? view_->viewport()->mapToGlobal(rect.topLeft()) : QPoint(0, 0);
        painter->setPen(QRect(corner, rect.size()).contains(cursor) ? kBlue : kText);
    } else {
        painter->setPen(kFaint);
    }
    painter->drawText(rect, Qt::AlignCenter, day);
    painter->restore();
}

QCustomCalendarWidget::QCustomCalendarWidget(QWidget* parent) : QBaseCalendarWidget(parent) {
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    auto* vbox = qobject_cast<QVBoxLayout*>(layout());

    auto* top = new QWidget(this);
    top->setObjectName(QStringLiteral("CalendarTopWidget"));
    top->setAttribute(Qt::WA_StyledBackground);
    top->setFixedHeight(45);
    top->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    top->setStyleSheet(QStringLiteral(".QWidget {background-color: #ffffff; border-bottom: 1px solid #27000000;}"));
    auto* topLayout = new QHBoxLayout(top);
    topLayout->setContentsMargins(12, 2, 12, 2);
    topLayout->setSpacing(4);
    leftMonthBtn_ = new QPushButton(top);
    leftMonthBtn_->setObjectName(QStringLiteral("CalendarLeftMonthBtn"));
    leftMonthBtn_->setFixedSize(16, 16);
    dataLabel_ = new QLabel(top);
    dataLabel_->setObjectName(QStringLiteral("CalendarDataLabel"));
    rightMonthBtn_ = new QPushButton(top);
    rightMonthBtn_->setObjectName(QStringLiteral("CalendarRightMonthBtn"));
    rightMonthBtn_->setFixedSize(16, 16);
    todayBtn_ = new QPushButton(QStringLiteral("回到今天"), top);
    todayBtn_->setObjectName(QStringLiteral("CalendarTodayBtn"));
    todayBtn_->setFixedSize(64, 24);
    topLayout->addWidget(leftMonthBtn_);
    topLayout->addWidget(dataLabel_);
    topLayout->addWidget(rightMonthBtn_);
    topLayout->addStretch();
    topLayout->addWidget(todayBtn_);
    monthActions_.add(leftMonthBtn_, [this] { showPreviousMonth(); });
    monthActions_.add(rightMonthBtn_, [this] { showNextMonth(); });
    connect(leftMonthBtn_, &QPushButton::clicked, this, &QCustomCalendarWidget::onbtnClicked);
    connect(rightMonthBtn_, &QPushButton::clicked, this, &QCustomCalendarWidget::onbtnClicked);
    connect(todayBtn_, &QPushButton::clicked, this, [this]() {
        showToday();
        setSelectedDate(QDate::currentDate());
    });
    if (vbox) vbox->insertWidget(0, top);
    setDataLabelText(selectedDate().year(), selectedDate().month());

    auto* closeRow = new QWidget(this);
    closeRow->setObjectName(QStringLiteral("CalendarCloseWidget"));
    closeRow->setFixedHeight(32);
    closeRow->setAttribute(Qt::WA_StyledBackground);
    closeRow->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* closeLayout = new QHBoxLayout(closeRow);
    closeLayout->setContentsMargins(12, 0, 6, 0);
    closeLayout->setSpacing(6);
    closeLayout->addStretch();
    closeBtn_ = new QPushButton(closeRow);
    closeBtn_->setObjectName(QStringLiteral("CalendarCloseBtn"));
    closeBtn_->setFixedSize(22, 22);
    closeLayout->addWidget(closeBtn_);
    connect(closeBtn_, &QPushButton::clicked, this, [this]() {
        const QDate date = selectedDate();
        emit signalSetCalendarTime(date);
        emit activated(date);
    });
    if (vbox) vbox->insertWidget(0, closeRow);

    connect(this, &QCalendarWidget::currentPageChanged, this, &QCustomCalendarWidget::setDataLabelText);
}

void QCustomCalendarWidget::setDataLabelText(int year, int month) {
    dataLabel_->setText(QStringLiteral("%1年%2月").arg(year).arg(month));
}

void QCustomCalendarWidget::onbtnClicked() { monthActions_.run(sender()); }

void QCustomCalendarWidget::mouseMoveEvent(QMouseEvent* event) { QBaseCalendarWidget::mouseMoveEvent(event); }
