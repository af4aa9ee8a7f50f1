// Small pieces of the recording timeline's rows: the floating time tip shown
// above the cursor line while a ruler is dragged, the row's date picker
// (a click anywhere opens the calendar; keys and the wheel never change the
// date) and the user data that ties a date picker to its row.
#pragma once

#include <QColor>
#include <QDate>
#include <QDateTimeEdit>
#include <QObject>
#include <QString>
#include <QWidget>

class QLineEdit;

class TimeFlowTip : public QWidget {
    Q_OBJECT
public:
    explicit TimeFlowTip(QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return text_; }
    void setBackgroundColor(const QColor& color) { bgColor_ = color; }
    void setTextColor(const QColor& color) { textColor_ = color; }
    QColor backgroundColor() const { return bgColor_; }
    QColor textColor() const { return textColor_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QColor bgColor_;
    QColor textColor_;
};

// The row index of a date picker, kept as its user data.
class QChannelUserInfo : public QObjectUserData {
public:
    static constexpr uint kUserDataId = 256;
    explicit QChannelUserInfo(int channel) : channel_(channel) {}
    int channel() const { return channel_; }

private:
    int channel_;
};

class QCustomDateTimeEdit : public QDateTimeEdit {
    Q_OBJECT
public:
    explicit QCustomDateTimeEdit(const QDate& date, QWidget* parent = nullptr);

    QLineEdit* innerLineEdit() const { return lineEdit_; }
    bool isHovered() const { return hover_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QLineEdit* lineEdit_ = nullptr;
    bool hover_ = false;
};
