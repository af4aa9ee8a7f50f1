// The popup of the event page in which the user picks the day and the begin
// and end times (hours and minutes) of the event query. "确定" reports the
// range and hides the popup; "取消", the close button and a click outside
// (the popup stops being the active window) hide it. Days from a year ago
// to today can be picked; the range is set again each time the popup shows.
// The range is reported as picked: an end before the begin is not corrected.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QDialog>

#include <functional>

#include "orv/ui/common/sender_actions.h"

class QBaseCalendarWidget;
class QLabel;
class QTimeEdit;

namespace Ui {
class EventCalendarWidget;
}

class EventCalendarWidget : public QDialog {
    Q_OBJECT
public:
    static constexpr int kDaysBack = 365;

    explicit EventCalendarWidget(QWidget* parent = nullptr);
    ~EventCalendarWidget() override;

    QDateTime beginTime() const;
    QDateTime endTime() const;

    // Test seam: today's date (the local date by default).
    void setTodaySource(std::function<QDate()> today);

    QBaseCalendarWidget* calendar() const;
    QTimeEdit* beginEdit() const;
    QTimeEdit* endEdit() const;
    QLabel* dateLabel() const;

signals:
    void timeRangeChanged(QDateTime begin, QDateTime end);
    void widgetShow(bool shown);

public slots:
    void btnClicked();
    void updateDateLabel(int year, int month);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:

    void setDateLimits();
    void showPreviousMonth();
    void showNextMonth();
    void acceptRange();
    void showToday();

    Ui::EventCalendarWidget* ui_;
    std::function<QDate()> today_;
    // What each button of the form does, for btnClicked.
    SenderActions<> handlers_;
};
