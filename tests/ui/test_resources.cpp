#include <QApplication>
#include <QFile>
#include <QMovie>
#include <QPixmap>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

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
    while ((from = css.indexOf(QStringLiteral("url("), from)) >= 0) {
        const int end = css.indexOf(QLatin1Char(')'), from);
        const QString path = css.mid(from + 4, end - from - 4);
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
        from = end;
    }
    g_warnings.clear();
    QtMessageHandler previous = qInstallMessageHandler(collect);
    qApp->setStyleSheet(css);
    QWidget probe;
    probe.ensurePolished();
    qApp->setStyleSheet(QString());
    qInstallMessageHandler(previous);
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join('\n').toStdString();
}
