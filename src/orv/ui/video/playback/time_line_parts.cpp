/*
 * Paints a floating time label and adapts Qt's date editor so that the mouse drives it. The label
 * repaints from its stored text and two colours. The editor filters the events of its inner line
 * edit, tracks whether the pointer is over it, and turns a press there into a press on itself.
 */
#include "orv/ui/video/playback/time_line_parts.h"

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>

#include "orv/ui/common/see_through_window.h"
#include "orv/ui/common/widget_utils.h"

TimeFlowTip::TimeFlowTip(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint) {
    setWindowOpacity(1.0);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    makeInformingWindow(this);
    new SeeThroughWindow(this);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The size does not follow the text: the pill is the text plus 30 pixels wide, so text wider
    // than 170 pixels is cut off.
    setFixedSize(200, 25);
}

void TimeFlowTip::setText(const QString& text) {
    text_ = text;
    update();
}

void TimeFlowTip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int w = width();
    const int tw = painter.fontMetrics().horizontalAdvance(text_);
    painter.setPen(Qt::NoPen);
    painter.setBrush(bgColor_);
    // Centred with 15 pixels of padding each side: at width 200, a 60-pixel text gives a pill from
    // x = 55, 90 wide, with the text at x = 70. Radius 11 is half the height, so the ends are
    // round.
    painter.drawRoundedRect(QRectF(w / 2 - (tw + 30) / 2, 2, tw + 30, 22), 11, 11);
    painter.setPen(textColor_);
    painter.drawText(w / 2 - tw / 2, 20, text_);
}

QCustomDateTimeEdit::QCustomDateTimeEdit(const QDate& date, QWidget* parent) : QDateTimeEdit(date, parent) {
    lineEdit_ = findChild<QLineEdit*>();
    if (lineEdit_) {
        lineEdit_->setReadOnly(true);
        // No text is ever shown selected.
        connect(lineEdit_, &QLineEdit::selectionChanged, lineEdit_, &QLineEdit::deselect, Qt::DirectConnection);
        lineEdit_->installEventFilter(this);
    }
}

bool QCustomDateTimeEdit::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lineEdit_) {
        switch (event->type()) {
            case QEvent::Enter:
                hover_ = true;
                break;
            case QEvent::Leave:
                hover_ = false;
                break;
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
                if (hover_) {
                    // A click anywhere opens the calendar, as on the drop-down button.
                    const QPoint at(width() - 5, height() - 5);
                    // Sent to the editor and not to the line edit, so it does not come back
                    // through this filter.
                    QMouseEvent press(QEvent::MouseButtonPress, at, mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                                      Qt::NoModifier);
                    QApplication::sendEvent(this, &press);
                }
                break;
            default:
                break;
        }
    }
    return QDateTimeEdit::eventFilter(watched, event);
}

// Skips QDateTimeEdit's handling, so typing and arrow keys step nothing; QWidget ignores the event
// and it goes on to the parent.
void QCustomDateTimeEdit::keyPressEvent(QKeyEvent* event) { QWidget::keyPressEvent(event); }

void QCustomDateTimeEdit::wheelEvent(QWheelEvent* event) { QWidget::wheelEvent(event); }

void QCustomDateTimeEdit::mousePressEvent(QMouseEvent* event) { QDateTimeEdit::mousePressEvent(event); }
