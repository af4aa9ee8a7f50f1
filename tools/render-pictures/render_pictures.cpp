// Renders the program's pictures from their SVG drawings at build time:
// for every drawing "a/b.svg" under the source folder it writes "a/b.png" at
// the drawing's own size and "a/b@2x.png" at twice that size, so that Qt
// picks the sharp one by itself on a 2x screen. A drawing whose output is
// named ".ico" becomes a one-size Windows icon instead.
//
// Usage: render_pictures <source folder> <output folder> <relative.svg[=relative-output]>...
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

namespace {

bool render(QSvgRenderer& svg, const QSize& size, const QString& path, const char* format) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        svg.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    }
    if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !image.save(path, format)) {
        std::fprintf(stderr, "render_pictures: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// The offscreen platform asks for a runtime folder that a build does not
// need; everything else (a drawing Qt cannot read) is worth printing.
void quietHandler(QtMsgType, const QMessageLogContext&, const QString& text) {
    if (!text.contains(QLatin1String("XDG_RUNTIME_DIR"))) std::fprintf(stderr, "%s\n", qPrintable(text));
}

}  // namespace

int main(int argc, char** argv) {
    // Drawing needs no screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(quietHandler);
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: render_pictures <source folder> <output folder> <relative.svg[=output]>...\n");
        return 2;
    }
    const QDir source(args.at(1));
    const QDir output(args.at(2));
    for (int i = 3; i < args.size(); ++i) {
        const QString item = args.at(i);
        const int eq = item.indexOf(QLatin1Char('='));
        const QString svgName = eq < 0 ? item : item.left(eq);
        QString outName = eq < 0 ? svgName.left(svgName.size() - 4) + QStringLiteral(".png") : item.mid(eq + 1);
        QSvgRenderer svg(source.filePath(svgName));
        if (!svg.isValid()) {
            std::fprintf(stderr, "render_pictures: %s is not a valid drawing\n", qPrintable(source.filePath(svgName)));
            return 1;
        }
        const QSize size = svg.defaultSize();
        if (size.isEmpty()) {
            std::fprintf(stderr, "render_pictures: %s has no size\n", qPrintable(svgName));
            return 1;
        }
        if (outName.endsWith(QLatin1String(".ico"))) {
            if (!render(svg, size, output.filePath(outName), "ico")) return 1;
            continue;
        }
        const QString base = outName.left(outName.size() - 4);
        if (!render(svg, size, output.filePath(outName), "png") ||
            !render(svg, size * 2, output.filePath(base + QStringLiteral("@2x.png")), "png"))
            return 1;
    }
    return 0;
}
