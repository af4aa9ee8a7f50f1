// What a user sees of a pop-up (a menu, a drop-down's list, a calendar, a
// dialog) as it is shown: every text whole and apart from the others, every
// row as high as the widget it holds, the whole pop-up on the screen. A
// pop-up is built from widgets laid into rows and rectangles that the code
// sizes, so a text can be cut or drawn over another without anything
// failing in code.
#pragma once

#include <QList>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

class QWidget;

namespace looks_test {

// The faults of the shown pop-up `popup` (a window), one line each,
// "<name>: <what>":
// - a label's or a button's text wider or higher than the widget draws it
//   (cut), or drawn where another widget's text is;
// - a row of an item view lower than the minimum size hint of the widget
//   it holds, or whose own text the view draws under that widget where the
//   widget lets it show through;
// - a menu row (a widget action) lower than its widget's minimum size hint;
// - a window not wholly on its screen, where the X server has it.
QStringList popupFaults(QWidget* popup, const QString& name);

// The faults of the widgets under `root` (root included) as laid out, one
// line each, "<name>: <what>": a widget smaller than its own layout's
// minimum, given less than the minimum its parent's layout asks for it, or
// lying over another widget of the same layout; a widget reaching beyond
// its parent, which cuts it (a scroll area's viewport shows a part of what
// it holds and is left alone). A layout with room does none of these; a
// window cut below its layouts' minimum does, and so a text is cut or a
// control drawn over another. What lies inside `skip` is left out (each of
// them is still checked as an item of its parent's layout).
QStringList layoutFaults(QWidget* root, const QString& name, const QList<QWidget*>& skip = {});

// What a user would see wrong in the window: a button that is a blank box,
// a picture blown up from fewer pixels than it covers.
QStringList lookFaults(QWidget* w, const QString& window);

// Waits until the window has been laid out and painted at its size (the
// style sheet's images and the deferred layouts are in).
void settle(int ms = 300);

// A click of `button` (1 left, 3 right) through the X server at `at` in
// `target`, with the pointer put there once the target's window is where
// Qt has it: the window manager and Qt see what a user's click makes.
std::function<bool()> clickAt(QWidget* target, const QPoint& at, uint8_t button = 1);
std::function<bool()> clickOn(QWidget* target, uint8_t button = 1);

// Opens a pop-up with `open` (a user's click), takes the first visible
// window that `match` accepts for it and, once it is shown where Qt put it,
// saves it as <name>.png and the screen as <name>_screen.png, checks it and
// closes it. Pop-ups that run a loop of their own (a menu's, a dialog's) are
// seen from inside it; `check`, when given, adds its faults of the pop-up
// there. Answers the faults, or why it did not open or close.
QStringList openPopup(const QString& name, const std::function<bool(QWidget*)>& match,
                      const std::function<bool()>& open,
                      const std::function<QStringList(QWidget*)>& check = nullptr);

bool isMenu(QWidget* w);

// With ORV_GALLERY_DIR set, saves the whole screen as the X server shows
// it there as <name>.png (what the user sees of a pop-up where a window
// manager put it); does nothing otherwise.
void saveScreen(QWidget* on, const QString& name);

}  // namespace looks_test
