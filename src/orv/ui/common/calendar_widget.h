// White calendars of the date pickers. QBaseCalendarWidget paints its own
// cells (selected: white on blue; today: blue; under the mouse: blue; after
// the maximum date: faint grey) and follows the mouse. QCustomCalendarWidget
// adds a month bar ("%1年%2月", previous and next month, "回到今天") and a
// close row whose button reports the selected date.
#pragma once

#include <QCalendarWidget>
#include <QProxyStyle>

#include "orv/ui/common/sender_actions.h"

class QLabel;
class QTableView;

namespace Ui {
class CalendarCloseWidget;
class CalendarTopWidget;
}  // namespace Ui

// Draws no focus rectangles.
class QBaseCustomStyle : public QProxyStyle {
    Q_OBJECT
public:
    using QProxyStyle::QProxyStyle;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
};

class QBaseCalendarWidget : public QCalendarWidget {
    Q_OBJECT
public:
    explicit QBaseCalendarWidget(QWidget* parent = nullptr);

    QTableView* tableView() const { return view_; }

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintCell(QPainter* painter, const QRect& rect, const QDate& date) const override;

private:
    QTableView* view_ = nullptr;
};

class QCustomCalendarWidget : public QBaseCalendarWidget {
    Q_OBJECT
public:
    explicit QCustomCalendarWidget(QWidget* parent = nullptr);
    ~QCustomCalendarWidget() override;

    QLabel* dateLabel() const;

signals:
    void signalSetCalendarTime(const QDate& date);

public slots:
    void onbtnClicked();

protected:
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void setDataLabelText(int year, int month);

    Ui::CalendarTopWidget* topUi_;
    Ui::CalendarCloseWidget* closeUi_;
    SenderActions<> monthActions_;
};
