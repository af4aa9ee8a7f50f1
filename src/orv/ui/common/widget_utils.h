// Geometry and picture helpers shared by the program's windows: finding the
// main window, centring, screen rectangles, round and scaled pixmaps, and
// link colouring in rich text. GUI thread only; null widgets are ignored.
#pragma once

#include <QPixmap>
#include <QRect>
#include <QSize>
#include <QString>

class QMainWindow;
class QWidget;

// The first top-level widget of the application that is a QMainWindow; null
// when there is none.
QMainWindow* findMainWindow();

// Moves w over the middle of its parent widget (global parent position);
// nothing without w or without a parent.
void centerOnParent(QWidget* w);
// Moves w to the middle of its parent's area (parent coordinates); without
// a parent, to the middle of the primary screen's available area.
void centerInParent(QWidget* w);
// Gives w the full geometry of the screen that shows it, one pixel taller.
void setFullScreenGeometry(QWidget* w);

// The full geometry of screen `screen`; the primary screen's available
// geometry when the number is negative or not below the screen count.
QRect screenRect(int screen);
// The full geometry of the screen that shows w; the primary screen's
// available geometry when w is null.
QRect widgetScreenGeometry(QWidget* w);
QSize screenSize(int screen);
QSize widgetScreenSize(QWidget* w);
// The application style's title bar height.
int styleTitleBarHeight();

// Every "<a " becomes "<a style=color:#2177ff; ", so links in rich-text
// labels are drawn in the program's blue.
QString styledLinkText(const QString& text);
// The pixmap scaled to width x height (height 0: square), aspect ratio
// ignored, smooth.
QPixmap scaledPixmap(const QPixmap& pixmap, int width, int height = 0);
// A round picture of diameter 2 x radius (radius 0: half the source's
// width); a null source comes back unchanged.
QPixmap circlePixmap(const QPixmap& pixmap, int radius = 0);
