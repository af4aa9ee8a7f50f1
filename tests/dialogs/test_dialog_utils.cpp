// The file dialogs, answered by a timer that plays the user.
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "orv/utils/dialog_utils.h"

namespace {

// Waits (bounded) for the next modal file dialog and hands it to `act`, which
// must accept or reject it.
void answer_next_dialog(std::function<void(QFileDialog*)> act) {
    auto* tries = new int(0);
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, act] {
        auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dlg && dlg->isVisible()) {
            timer->stop();
            act(dlg);
        } else if (++*tries < 500) {
            return;
        }
        timer->stop();
        timer->deleteLater();
        delete tries;
    });
    timer->start();
}

const char16_t kFilter[] = u"Pictures\0*.jpg;*.png\0Text\0*.txt\0All files\0*.*\0";

std::u16string u16(const QString& s) { return s.toStdU16String(); }

}  // namespace

TEST(Dialogs, OpenFileReturnsChosenPathWithoutResolvingLinks) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.filePath("real picture.jpg");
    const QString link = dir.filePath("link.jpg");
    ASSERT_EQ(::symlink(target.toUtf8().constData(), link.toUtf8().constData()), 0);

    QStringList filters;
    QString title;
    answer_next_dialog([&](QFileDialog* dlg) {
        filters = dlg->nameFilters();
        title = dlg->windowTitle();
        dlg->selectFile(link);
        static_cast<QDialog*>(dlg)->accept();  // QFileDialog::accept, as the OK button
    });
    char16_t name[DIALOG_PATH_CHARS] = u"junk";
    ASSERT_TRUE(open_file_dialog(name, u"Open — 打开", nullptr, kFilter, u"jpg"));
    EXPECT_EQ(std::u16string(name), u16(link));
    EXPECT_EQ(title, QStringLiteral("Open — 打开"));
    EXPECT_EQ(filters, (QStringList{"Pictures (*.jpg *.png)", "Text (*.txt)", "All files (*)"}));

    answer_next_dialog([](QFileDialog* dlg) { dlg->reject(); });
    EXPECT_FALSE(open_file_dialog(name, u"Open", nullptr, kFilter, nullptr));
}

TEST(Dialogs, SaveFileKeepsNameFolderAndFilterIndex) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString shown_filter, shown_dir;
    answer_next_dialog([&](QFileDialog* dlg) {
        shown_filter = dlg->selectedNameFilter();
        shown_dir = dlg->directory().absolutePath();
        dlg->selectNameFilter("All files (*)");
        dlg->selectFile(dir.filePath("clip 1.mp4"));
        static_cast<QDialog*>(dlg)->accept();  // QFileDialog::accept, as the OK button
    });
    char16_t name[DIALOG_PATH_CHARS] = u"suggested.txt";
    int index = 2;
    const std::u16string folder = u16(dir.path());
    ASSERT_TRUE(save_file_dialog(nullptr, nullptr, u"Save", kFilter, name, u"txt", 0, &index, folder.c_str()));
    EXPECT_EQ(shown_filter, QStringLiteral("Text (*.txt)"));
    EXPECT_EQ(shown_dir, QDir(dir.path()).absolutePath());
    EXPECT_EQ(std::u16string(name), u16(dir.filePath("clip 1.mp4")));
    EXPECT_EQ(index, 3);

    // A path the caller's buffer cannot hold is refused, not cut.
    // One long name in the folder the dialog opens in (a nested folder would
    // be listed asynchronously and race the selection).
    const QString too_long = dir.filePath(QString(250, QLatin1Char('n')));
    ASSERT_GE(too_long.size(), DIALOG_PATH_CHARS);
    answer_next_dialog([&](QFileDialog* dlg) {
        // Typed by the user: selectFile() does not take a name this long reliably.
        auto* edit = dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(edit, nullptr);
        edit->setText(too_long);
        EXPECT_EQ(dlg->selectedFiles().value(0), too_long);
        static_cast<QDialog*>(dlg)->done(QDialog::Accepted);  // close as accepted, without the dialog's own checks
    });
    char16_t keep[DIALOG_PATH_CHARS] = u"keep";
    EXPECT_FALSE(save_file_dialog(nullptr, nullptr, u"Save", kFilter, keep, nullptr, 0, nullptr, folder.c_str()));
    EXPECT_EQ(std::u16string(keep), u"keep");
}

// With the hook flag the dialog sits in the middle of the screen, not over
// its owner (here in the top-left corner).
TEST(Dialogs, SaveHookCentresTheDialog) {
    QWidget owner;
    owner.setGeometry(0, 0, 120, 90);
    owner.show();
    const QPoint screen_centre = QGuiApplication::primaryScreen()->geometry().center();
    for (unsigned flags : {0u, DIALOG_ENABLE_HOOK}) {
        QPoint centre;
        answer_next_dialog([&](QFileDialog* dlg) {
            centre = dlg->frameGeometry().center();
            dlg->reject();
        });
        char16_t name[DIALOG_PATH_CHARS] = u"";
        EXPECT_FALSE(save_file_dialog(&owner, nullptr, u"Save", nullptr, name, nullptr, flags, nullptr, nullptr));
        if (flags)
            EXPECT_LE((centre - screen_centre).manhattanLength(), 2);
        else
            EXPECT_GT((centre - screen_centre).manhattanLength(), 2);  // the test can tell the difference
    }
}

TEST(Dialogs, BrowseFolderStartsInFolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath("sub folder"));
    QString shown_dir;
    answer_next_dialog([&](QFileDialog* dlg) {
        shown_dir = dlg->directory().absolutePath();
        dlg->selectFile(dir.filePath("sub folder"));
        static_cast<QDialog*>(dlg)->accept();  // QFileDialog::accept, as the OK button
    });
    const std::u16string start = u16(dir.path());
    EXPECT_EQ(browse_folder(nullptr, u"Choose", start.c_str(), 0), u16(dir.filePath("sub folder")));
    EXPECT_EQ(shown_dir, QDir(dir.path()).absolutePath());

    answer_next_dialog([](QFileDialog* dlg) { dlg->reject(); });
    EXPECT_EQ(browse_folder(nullptr, u"Choose", start.c_str(), 0), u"");
}
