#include "orv/ui/common/widget_utils.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStyle>
#include <QWidget>

QMainWindow* findMainWindow() {
    const QWidgetList tops = QApplication::topLevelWidgets();
    for (QWidget* w : tops) {
        if (QMainWindow* main = qobject_cast<QMainWindow*>(w)) return main;
    }
    return nullptr;
}

void centerOnParent(QWidget* w) {
    if (!w || !w->parentWidget()) return;
    const QWidget* p = w->parentWidget();
    w->move(p->x() + (p->width() - w->width()) / 2, p->y() + (p->height() - w->height()) / 2);
}

void centerInParent(QWidget* w) {
    if (!w) return;
    if (const QWidget* p = w->parentWidget()) {
        const QRect g = p->geometry();
        w->move(g.width() / 2 - w->width() / 2, g.height() / 2 - w->height() / 2);
        return;
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    w->move(area.x() + area.width() / 2 - w->width() / 2, area.y() + area.height() / 2 - w->height() / 2);
}

namespace {

QRect primaryAvailable() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

}  // namespace

void setFullScreenGeometry(QWidget* w) {
    if (!w) return;
    QRect r = widgetScreenGeometry(w);
    r.setHeight(r.height() + 1);
    w->setGeometry(r);
}

QRect screenRect(int screen) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screen < 0 || screen >= screens.size()) return primaryAvailable();
    return screens.at(screen)->geometry();
}

QRect widgetScreenGeometry(QWidget* w) {
    if (!w) return primaryAvailable();
    const QScreen* screen = w->screen();
    return screen ? screen->geometry() : primaryAvailable();
}

QSize screenSize(int screen) { return screenRect(screen).size(); }

QSize widgetScreenSize(QWidget* w) { return widgetScreenGeometry(w).size(); }

int styleTitleBarHeight() { return QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight); }

QString styledLinkText(const QString& text) {
    QString out = text;
    out.replace(QStringLiteral("<a "), QStringLiteral("<a style=color:#2177ff; "));
    return out;
}

QPixmap scaledPixmap(const QPixmap& pixmap, int width, int height) {
    if (height == 0) height = width;
    return pixmap.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QPixmap circlePixmap(const QPixmap& pixmap, int radius) {
    if (pixmap.isNull()) return pixmap;
    if (radius == 0) radius = pixmap.width() / 2;
    const int d = 2 * radius;
    const QPixmap scaled = pixmap.scaled(d, d, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QPixmap out(d, d);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addEllipse(0, 0, d, d);
    painter.setClipPath(clip);
    painter.drawPixmap(0, 0, d, d, scaled);
    return out;
}
