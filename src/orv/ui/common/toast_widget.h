// A transient notice: a rounded dark box with white text that hides and
// deletes itself when its display time (counted from construction) ends.
// Shown over its parent (one toast height plus 20 pixels below the parent's
// centre line) when on-parent is set and there is a parent, else centred on
// the main window. Transparent for the mouse, never takes focus.
#pragma once

#include <QDialog>
#include <QString>

class QTimer;

class ToastWidget : public QDialog {
    Q_OBJECT
public:
    ToastWidget(QWidget* parent, const QString& text, int displayMs, bool onParent);

    // Builds a toast and shows it; it deletes itself.
    static ToastWidget* showToast(QWidget* parent, const QString& text, int displayMs, bool onParent);

    QString text() const { return text_; }
    void setText(const QString& text);
    // The timer that ends the toast (a child named "toastTimer"), for the
    // tests that play its clock.
    QTimer* timer() const { return timer_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QSize textSize() const;

    QString text_;
    int displayMs_;
    bool onParent_;
    bool sized_ = false;
    QTimer* timer_;
};
