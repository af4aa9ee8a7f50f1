// Pictures of the resource tree, drawn sharp on every screen. Each picture
// has a twin of its name with "@2x" before the extension, drawn at twice
// the size. A QPixmap loaded by its plain name is the 1x drawing whatever the
// screen, and a 2x screen blows it up into a blurred picture; these helpers
// load the twin where the screen has the pixels for it and tag it with its
// ratio, so Qt draws it at the plain picture's logical size, one picture
// pixel a screen pixel. Icons (QIcon, style-sheet "image:" and
// "qproperty-icon:") pick the twin by themselves and need none of this.
// GUI thread only (QPixmap).
#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>

// The device pixel ratio pictures are made for: the highest of the screens'
// (a window may move to any of them), as QIcon chooses its twins; 1 without
// a GUI application.
qreal pictureRatio();

// The picture at `path` for a screen of `ratio` device pixels per logical
// pixel: its @2x twin, with a device pixel ratio of 2, when `ratio` is above
// 1 and the twin exists; the plain picture otherwise. Null when the picture
// does not load.
QPixmap loadPicture(const QString& path, qreal ratio = pictureRatio());

// The size `picture` covers on screen, in logical pixels.
QSize pictureSize(const QPixmap& picture);

// `picture` scaled smoothly to `size` logical pixels (to fit it with the
// aspect ratio kept, or to fill it with Qt::IgnoreAspectRatio) for a screen
// of `ratio`: a twin, or a picture from elsewhere with the pixels for it,
// stays sharp there. A null picture comes back unchanged.
QPixmap scaledPicture(const QPixmap& picture, const QSize& size, Qt::AspectRatioMode mode = Qt::KeepAspectRatio,
                      qreal ratio = pictureRatio());

// A transparent canvas of `size` logical pixels for a screen of `ratio`,
// for pictures composed of others: what is painted on it in logical
// coordinates keeps the twins' pixels.
QPixmap pictureCanvas(const QSize& size, qreal ratio = pictureRatio());

// A transparent canvas of `size` logical pixels for a screen of `ratio` with
// the picture at `path` painted in its middle at the picture's own size (a
// tree's group icon, say, as wide as the item icons it lines up with).
QPixmap centredPicture(const QString& path, const QSize& size, qreal ratio = pictureRatio());
