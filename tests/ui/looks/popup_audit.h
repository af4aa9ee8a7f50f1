// What a user sees of a pop-up (a menu, a drop-down's list, a calendar, a
// dialog) as it is shown: every text whole and apart from the others, every
// row as high as the widget it holds, the whole pop-up on the screen. A
// pop-up is built from widgets laid into rows and rectangles that the code
// sizes, so a text can be cut or drawn over another without anything
// failing in code.
#pragma once

#include <QString>
#include <QStringList>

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

// With ORV_GALLERY_DIR set, saves the whole screen as the X server shows
// it there as <name>.png (what the user sees of a pop-up where a window
// manager put it); does nothing otherwise.
void saveScreen(QWidget* on, const QString& name);

}  // namespace looks_test
