// What a user sees on a window's buttons: every visible button must show
// something, a text, a picture that draws, or a style-sheet image. Qt draws
// an empty frame for a picture that does not load, so a button can look
// finished in code and be a blank box on screen.
#pragma once

#include <QString>
#include <QStringList>

class QImage;
class QPoint;
class QWidget;

namespace looks_test {

// The visible buttons under `root` (root included) that show nothing: no
// text, no icon whose picture has more than one colour, and a grab whose
// middle (where a style-sheet image sits) is one colour. One line per
// button: "<window>: <object path> (<class>)".
QStringList blankButtons(QWidget* root, const QString& window);

// The same over every state a user can put a visible button in: under the
// pointer, pressed, checked (checkable buttons: alone, under the pointer,
// pressed) and disabled, each set on the button for the grab and taken back
// without signals. A line names the state: "... (<class>) [checked+hover]".
QStringList blankButtonStates(QWidget* root, const QString& window);

// The widget as drawn with its style-sheet images turned off (and a
// button's icon, with `withoutIcon`; its border and background images kept
// with `keepBackground`), at its screen's scale: beside a plain grab, the
// pixels that differ are its pictures.
QImage grabWithoutPictures(QWidget* w, bool withoutIcon, bool keepBackground = false);

// The widget's object name and its two nearest named parents (class names
// where unnamed), up to `root`: enough to find it.
QString objectPath(QWidget* w, QWidget* root);

// Waits until the X server has the window of `w` where Qt has it: at most
// `ms` (times the time factor). Under a window manager a move or a show of a
// top-level window is a request that the manager carries out when it gets
// to it, while Qt takes the new place at once. A pointer put at a widget by
// Qt's place before then lands on whatever the window showed there, and the
// window moving under a still pointer tells no widget that it is now under
// it: its hover never comes.
bool waitInPlace(QWidget* w, int ms = 15000);

// Puts the pointer at `global` (Qt's units) over the window of `w`, once
// that window is in place (above); false when it is not within the bound.
bool pointerTo(QWidget* w, const QPoint& global);

// With ORV_GALLERY_DIR set, saves a grab of `w` there as <name>.png (the
// gallery script's pictures); does nothing otherwise. `fromScreen` takes
// the window's area of the screen instead, for a window whose picture and
// controls are windows of their own.
void saveGallery(QWidget* w, const QString& name, bool fromScreen = false);

}  // namespace looks_test
