// What a user sees of a window's pictures on a 2x screen: each must be drawn
// from as many pixels as it covers. A 1x picture drawn there is blown up,
// every one of its pixels a 2 x 2 block of the screen: soft edges, stair
// steps. The resource build gives every picture a twin at twice the size
// for this; a window that loads the plain one shows it blurred.
#pragma once

#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>

class QWidget;

namespace looks_test {

// True when `box` of `image` (device pixels) holds a picture blown up
// twofold: it has more than one colour, and every 2 x 2 block of it, on one
// of the four ways the grid can lie, is one colour. A picture drawn at the
// screen's own resolution has edges that fall inside blocks.
bool blownUp(const QImage& image, const QRect& box);

// The pictures under `root` (root included) that its screen shows blown up:
// the pictures of labels, the icons and style-sheet images of buttons, and
// the icons of the items of list and tree views. One line per picture:
// "<window>: <object path> (<what>)". Nothing to report on a screen of one
// device pixel per logical pixel, where nothing is blown up.
QStringList blurredPictures(QWidget* root, const QString& window);

}  // namespace looks_test
