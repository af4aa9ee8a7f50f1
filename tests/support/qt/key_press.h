// Keys pressed as a user presses them: to the window that has the keyboard,
// so that the application's key filter, the focused widget and its parents
// see the press in the order Qt delivers it. A key sent straight to a dialog
// skips its focused field and the default-button choice that the focus
// makes. Widget tests only.
#pragma once

#include <QApplication>
#include <QList>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include "data_test_env.h"

namespace key_test {

// The two keys that a user presses to go on with a dialog.
struct EnterKey {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};
constexpr EnterKey kEnterKeys[] = {
    {"Return", Qt::Key_Return, Qt::NoModifier},
    {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier},
};

// Shows `w`'s window when it is hidden and makes it the active one; false
// when it never becomes active.
inline bool activate(QWidget* w) {
    QWidget* top = w->window();
    if (!top->isVisible()) top->show();
    QApplication::setActiveWindow(top);
    return data_test::wait_until([top] { return top->isActiveWindow() && top->windowHandle(); }, 20000);
}

// One press and release through the window of `w`.
inline void press(QWidget* w, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(w->window()->windowHandle(), key, modifiers);
}

// Replaces the text of the focused field the way a user does: select all,
// then type.
inline void retype(QWidget* field, const QString& text) {
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, text);
}

// The object names of the push buttons under `root` (those that exist when
// it is made), one entry per click, in order.
class ClickLog {
public:
    explicit ClickLog(QWidget* root) {
        for (QPushButton* b : root->findChildren<QPushButton*>()) {
            links_ << QObject::connect(b, &QPushButton::clicked, [this, b] { names << b->objectName(); });
        }
    }
    ClickLog(const ClickLog&) = delete;
    ClickLog& operator=(const ClickLog&) = delete;
    ~ClickLog() {
        for (const QMetaObject::Connection& c : links_) QObject::disconnect(c);
    }
    QStringList names;

private:
    QList<QMetaObject::Connection> links_;
};

}  // namespace key_test
