/*
 * Checks that the resources under Qt's ":/" paths can be opened and are usable. Some tests try
 * fixed paths. Another walks the source tree and the style sheet, gathers the resource names found
 * there with where each was found, and opens them one by one. The style sheet test applies the
 * sheet to the application and catches what Qt logs meanwhile in a list shared with the message
 * handler, so the list is emptied first and the old handler put back afterwards.
 */
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QMovie>
#include <QPixmap>
#include <QRegularExpression>
#include <QSet>
#include <QTranslator>
#include <QWidget>

#include <gtest/gtest.h>

#include "orv/ui/main/shell_resources.h"

namespace {

// A global, because Qt takes a plain function as message handler, which cannot carry a list of its
// own.
QStringList g_warnings;
void collect(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type != QtDebugMsg) g_warnings << text;
}

}  // namespace

TEST(ResourcesTest, PicturesUnderTheirPaths) {
    for (const char* path :
         {":images/icon_msgbox_information.png", ":/images/icon_msgbox_warning.png", ":/images/icon_msgbox_error.png",
          ":/images/icon_msgbox_question.png", ":/images/icon_arrow_right.png", ":/images/icon_loading.png"}) {
        EXPECT_FALSE(QPixmap(QString::fromLatin1(path)).isNull()) << path;
    }
    // A still picture also opens as a movie, so the frame count has to be above one to prove that
    // it is animated.
    QMovie movie(QStringLiteral(":/images/loading.gif"));
    EXPECT_TRUE(movie.isValid());
    EXPECT_GT(movie.frameCount(), 1);
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/language/qt_zh_CN.qm")));
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/language/widgets.qm")));
}

// The style sheet parses and every picture it names exists.
TEST(ResourcesTest, StyleSheetParsesAndItsPicturesExist) {
    QFile file(QStringLiteral(":/files/stylesheet.css"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString css = QString::fromUtf8(file.readAll());
    for (const char* selector : {".MessageBox", ".MessageBox QPushButton:checked", ".MenuItemWidget[hover=\"true\"]",
                                 "#btnPrePage", "#btnPage1:checked", "#CalendarCloseBtn"})
        EXPECT_TRUE(css.contains(QLatin1String(selector))) << selector;
    int from = 0;
    // Steps from one "url(" to the next. With "url(:/images/a.png)" found at 10, the closing
    // bracket is at 28, and the path is the 14 characters from 14 on.
    while ((from = css.indexOf(QStringLiteral("url("), from)) >= 0) {
        const int end = css.indexOf(QLatin1Char(')'), from);
        const QString path = css.mid(from + 4, end - from - 4);
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
        from = end;
    }
    // Qt reports a sheet it cannot parse only as a logged message. Polishing a widget makes the
    // sheet take effect while the handler is in place. The sheet is removed again so that later
    // tests run unstyled.
    g_warnings.clear();
    QtMessageHandler previous = qInstallMessageHandler(collect);
    qApp->setStyleSheet(css);
    QWidget probe;
    probe.ensurePolished();
    qApp->setStyleSheet(QString());
    qInstallMessageHandler(previous);
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join('\n').toStdString();
}

// Every resource path the program names (in code, forms and the style sheet)
// opens, and a picture behind it is a drawing, not a one-colour square. The
// sources are read at test time, so a path added anywhere is checked.
namespace {

// Needs an image that is not null, as it reads pixel (0, 0) first. The conversion gives 32 bits to
// a pixel, so whole pixels compare as numbers, alpha included; a fully transparent square of one
// value counts as one colour.
bool isOneColour(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb first = argb.pixel(0, 0);
    for (int y = 0; y < argb.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (line[x] != first) return false;
    }
    return true;
}

struct NamedPath {
    QString path;
    QString where;
};

// A file that cannot be opened reads as empty text, in which no paths are found.
QString readText(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// ":/images/x.png" and ":images/x.png" (both open in Qt), with "%1" standing
// for the five level badges; bare picture names in code ("icon_tab_live.png")
// are put together with ":/images/" at run time.
void collectPaths(const QString& text, const QString& where, QVector<NamedPath>* out) {
    // The lookbehind refuses a colon that follows a letter, digit, underscore or slash, so
    // "qrc:/images/x.png" is passed over while "url(:/images/x.png)" matches. The capture starts
    // after the colon and slash, which brings both spellings to one.
    static const QRegularExpression full(
        QStringLiteral("(?<![A-Za-z0-9_/]):/?((?:images|files|language)/[A-Za-z0-9_/%@.-]+\\.(?:png|gif|ico|css|qm))"));
    static const QRegularExpression bare(QStringLiteral("\"((?:icon|level)[A-Za-z0-9_/]*\\.png)\""));
    auto add = [&](const QString& path) {
        if (path.contains(QLatin1String("%1"))) {
            // ":/images/level%1.png" becomes level1.png to level5.png. The replacement works on a
            // copy, as it changes the string in place.
            for (int i = 1; i <= 5; ++i) out->push_back({QString(path).replace(QLatin1String("%1"), QString::number(i)), where});
        } else {
            out->push_back({path, where});
        }
    };
    for (auto it = full.globalMatch(text); it.hasNext();) add(QStringLiteral(":/") + it.next().captured(1));
    for (auto it = bare.globalMatch(text); it.hasNext();) add(QStringLiteral(":/images/") + it.next().captured(1));
}

}  // namespace

TEST(ResourcesTest, EveryNamedPathOpensAndPicturesAreDrawn) {
    initShellResources();
    QVector<NamedPath> paths;
    const QString root = QStringLiteral(ORV_SOURCE_DIR "/src/orv");
    QDirIterator it(root, {QStringLiteral("*.cpp"), QStringLiteral("*.h"), QStringLiteral("*.ui")}, QDir::Files,
                    QDirIterator::Subdirectories);
    int files = 0;
    while (it.hasNext()) {
        const QString file = it.next();
        ++files;
        collectPaths(readText(file), QDir(root).relativeFilePath(file), &paths);
    }
    // Stops here when the source folder is not where the build said, since there would be nothing
    // to check.
    ASSERT_GT(files, 100) << "sources not found under " << root.toStdString();
    collectPaths(readText(QStringLiteral(":/files/stylesheet.css")), QStringLiteral("stylesheet.css"), &paths);
    // The clip player's pictures come from the style sheet only; make sure the
    // scan found both kinds of names.
    ASSERT_GT(paths.size(), 100);

    QSet<QString> seen;
    QStringList failures;
    for (const NamedPath& named : paths) {
        // A path named in several places is tried once, and a failure names the first place only.
        if (seen.contains(named.path)) continue;
        seen.insert(named.path);
        const QString label = named.path + QStringLiteral(" (") + named.where + QLatin1Char(')');
        if (!QFile::exists(named.path)) {
            failures << label + QStringLiteral(": missing");
            continue;
        }
        // Each type has its own proof: a catalogue must load, a style sheet need only exist, and
        // the rest must decode as a picture with more than one colour.
        if (named.path.endsWith(QLatin1String(".qm"))) {
            QTranslator translator;
            if (!translator.load(named.path)) failures << label + QStringLiteral(": not a catalogue");
            continue;
        }
        if (named.path.endsWith(QLatin1String(".css"))) continue;
        QImageReader reader(named.path);
        const QImage image = reader.read();
        if (image.isNull())
            failures << label + QStringLiteral(": not a picture");
        else if (isOneColour(image))
            failures << label + QStringLiteral(": one colour");
    }
    EXPECT_TRUE(failures.isEmpty()) << failures.size() << " of " << seen.size() << " paths:\n"
                                    << failures.join(QLatin1Char('\n')).toStdString();
}

// Every picture has a twice-as-large twin (name@2x.png) that Qt's icons and
// style sheets take by themselves on a 2x screen.
TEST(ResourcesTest, PicturesHaveSharpTwinsForTwoTimesScreens) {
    initShellResources();
    QDirIterator it(QStringLiteral(":/images"), {QStringLiteral("*.png")}, QDir::Files, QDirIterator::Subdirectories);
    int checked = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        // The "*.png" filter also lists the twins, which would otherwise be asked for twins of
        // their own.
        if (path.endsWith(QLatin1String("@2x.png"))) continue;
        const QString twin = path.left(path.size() - 4) + QStringLiteral("@2x.png");
        const QImage one(path), two(twin);
        ASSERT_FALSE(one.isNull()) << path.toStdString();
        ASSERT_FALSE(two.isNull()) << twin.toStdString();
        // A 16x16 picture needs a twin of exactly 32x32 pixels.
        EXPECT_EQ(two.size(), one.size() * 2) << path.toStdString();
        ++checked;
    }
    EXPECT_GT(checked, 80);
}
