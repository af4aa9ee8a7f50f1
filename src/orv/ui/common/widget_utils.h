// Geometry and picture helpers shared by the program's windows: finding the
// main window, centring, screen rectangles, round and scaled pixmaps, and
// link colouring in rich text. GUI thread only; null widgets are ignored.
#pragma once

#include <QPixmap>
#include <QRect>
#include <QSize>
#include <QString>

class QMainWindow;
class QScreen;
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
// Gives w the full geometry of the screen that shows it (as far as it lies
// on that screen on the window system: see fitOnScreen).
void setFullScreenGeometry(QWidget* w);

// `wanted` moved and, where it must be, cut so that the window lies wholly
// inside the screen's available area (its full geometry when `whole`) in
// the window system's own pixels, not only in Qt's. Qt keeps screens and
// windows in whole device-independent pixels and scales each position and
// size by itself, rounding each: at a fractional ratio (a 100-dpi screen
// gives 1.04, twice that at a scale factor of 2) a window exactly as large
// as the area it is given can come out one device pixel larger than the
// screen. A null screen answers `wanted`.
QRect fitOnScreen(const QRect& wanted, const QScreen* screen, bool whole = false);

// Keeps the top-level `window` wholly inside the available area of its
// screen (fitOnScreen): moved inside, and cut to the area where it is
// larger, its minimum size (a fixed size too) lowered as far as that needs;
// its contents then have less room than its form gives them. A window
// larger than its screen has its title bar, its × or its bottom edge out of
// the user's reach. A window the window system shows minimised, maximised
// or full screen is left as it is.
void fitWindowOnScreen(QWidget* window);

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

// For a top-level window that only tells the user something (a toast, a
// tip, a bar or overlay over another window): made a tool window that
// appears without being activated and that the window manager never gives
// the keyboard focus, so typing goes on in the window the user types in and
// a pop-up open there stays open. Clicks still reach its controls. Call
// after the window's flags are set (setWindowFlags replaces them).
void makeInformingWindow(QWidget* window);

// Every "<a " becomes "<a style=color:#2177ff; ", so links in rich-text
// labels are drawn in the program's blue.
QString styledLinkText(const QString& text);
// The pixmap scaled to width x height (height 0: square), aspect ratio
// ignored, smooth.
QPixmap scaledPixmap(const QPixmap& pixmap, int width, int height = 0);
// A round picture of diameter 2 x radius (radius 0: half the source's
// width); a null source comes back unchanged.
QPixmap circlePixmap(const QPixmap& pixmap, int radius = 0);

class QAbstractButton;
class QFontMetrics;
class QLabel;

// `text` cut to at most `width` pixels in `metrics`, with an ellipsis at the
// side `mode` names. Cuts fall only between grapheme clusters, so a
// surrogate pair, a character with its combining marks or an emoji
// sequence is kept whole or left out whole. Qt::ElideNone, or a text that
// fits, comes back unchanged; a width too small for anything but the
// ellipsis gives the ellipsis alone (the empty text when not even that fits).
QString elideGraphemes(const QFontMetrics& metrics, const QString& text, Qt::TextElideMode mode, int width);

// Puts text that comes from the platform, a device, a web page or a push
// message into `label`: always as plain text (a name like "<b>x" is shown
// as written, never as markup), and elided by width at the side `mode`
// names. With `width` < 0 the label's own width is used and the text is
// elided again whenever that width changes (a hidden label holds the whole
// text until it is shown); with `width` >= 0 that width is used as given
// (the caller elides again when its room changes). A label elided by its
// own width should not ask its layout for the whole text's width: give it
// a horizontal size policy that ignores its size hint. The whole text
// stays readable through platformText().
void setPlatformText(QLabel* label, const QString& text, Qt::TextElideMode mode = Qt::ElideNone, int width = -1);
// `text` broken into lines (joined by "\n") that each fit `width` pixels
// in `metrics`: as few lines as can be, as even as can be, cut only between
// grapheme clusters (a cluster wider than `width` stands alone). A text
// that fits, or a width of 0 or less, comes back unchanged.
QString wrapGraphemes(const QFontMetrics& metrics, const QString& text, int width);
// Puts a platform text that must be read whole (an id, a serial number)
// into `label` as plain text, broken into lines (wrapGraphemes) that fit
// the label's width; broken again when that width or the font changes.
// The label should wrap words, so it asks its layout for the lines'
// height. The whole text stays readable through platformText().
void setPlatformWrappedText(QLabel* label, const QString& text);
// The text last given to setPlatformText() or setPlatformWrappedText() for
// `label` (its shown text when none was given).
QString platformText(const QLabel* label);

// The button counterpart of setPlatformText() (a button never reads markup,
// but its text is cut by its width like a label's): `text` elided at the
// right so that `text` + `suffix` fit the button's text room, `suffix`
// (a count, say) always shown whole; elided again whenever the button's
// width changes (a hidden button holds the whole text until it is shown).
// The button's horizontal size policy is made to ignore its size hint, so
// a long text never widens its layout.
void setPlatformButtonText(QAbstractButton* button, const QString& text, const QString& suffix = QString());
// The text and suffix last given to setPlatformButtonText(), joined (the
// button's shown text when none was given).
QString platformButtonText(const QAbstractButton* button);

// A tooltip is read as markup whenever it looks like markup: a platform or
// user text (a layout's name, say) goes in already turned into rich text
// that shows it as written.
void setPlatformToolTip(QWidget* widget, const QString& text);
