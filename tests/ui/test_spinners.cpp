/*
 * Checks that two busy indicators animate only while they are visible: one is driven by a property
 * animation over numbered frames, the other by a movie inside a label. Both are taken through
 * hidden, shown, hidden and shown again, and the driver's state is read at each step. The
 * remaining test renders the first indicator at two frame numbers and compares the images with
 * each other, so no stored reference picture is needed.
 */
#include <QLabel>
#include <QMovie>
#include <QPropertyAnimation>

#include <gtest/gtest.h>

#include "orv/ui/common/circular_progress_bar_widget.h"
#include "orv/ui/video/control/loading_widget.h"
#include "data_test_env.h"
#include "ui_test_util.h"

TEST(LoadingWidgetTest, TurnsOnlyWhileShown) {
    QWidget window;
    auto* spinner = new LoadingWidget(&window);
    EXPECT_EQ(spinner->sizeHint(), QSize(25, 25));
    QPropertyAnimation* animation = spinner->animation();
    EXPECT_EQ(animation->propertyName(), QByteArray("pixmap"));
    EXPECT_EQ(animation->duration(), 1000);
    EXPECT_EQ(animation->loopCount(), -1);
    EXPECT_EQ(animation->keyValueAt(0).toInt(), 1);
    EXPECT_EQ(animation->keyValueAt(1).toInt(), 10);
    // keyValueAt finds only a key set at exactly that step, so frame n has to sit at (n - 1) / 9:
    // frame 5 at 4.0 / 9.
    EXPECT_EQ(animation->keyValueAt(4.0 / 9).toInt(), 5);
    EXPECT_NE(animation->state(), QAbstractAnimation::Running) << "a hidden spinner does not animate";

    window.show();
    EXPECT_EQ(animation->state(), QAbstractAnimation::Running);
    // The frame number moves through the key values.
    animation->setCurrentTime(500);
    // Half of the 1000 ms lies between the keys at 4/9 (frame 5) and 5/9 (frame 6), so either is
    // right, however 5.5 becomes an int.
    EXPECT_GE(spinner->pixmap(), 5);
    EXPECT_LE(spinner->pixmap(), 6);

    spinner->hide();
    EXPECT_EQ(animation->state(), QAbstractAnimation::Stopped);
    spinner->show();
    EXPECT_EQ(animation->state(), QAbstractAnimation::Running);
    const int before = spinner->pixmap();
    ASSERT_TRUE(data_test::wait_until([&]() { return spinner->pixmap() != before; }, 3000))
        << "showing resumes turning";
}

TEST(LoadingWidgetTest, IconFillsTheWidgetAndTurnsAboutItsCentre) {
    LoadingWidget spinner;
    spinner.resize(40, 40);
    QImage upright(40, 40, QImage::Format_ARGB32);
    upright.fill(Qt::transparent);
    spinner.setPixmap(10);  // 360 degrees: the icon as it is
    // Drawing without the window background leaves pixels outside the icon at alpha 0, which the
    // counts below rely on.
    spinner.render(&upright, QPoint(), QRegion(), QWidget::DrawChildren);
    QImage half(40, 40, QImage::Format_ARGB32);
    half.fill(Qt::transparent);
    spinner.setPixmap(5);  // 180 degrees
    spinner.render(&half, QPoint(), QRegion(), QWidget::DrawChildren);
    int differences = 0, painted = 0;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 40; ++x) {
            if (qAlpha(upright.pixel(x, y)) > 0) ++painted;
            // A half turn about the centre maps (x, y) to (39 - x, 39 - y).
            if (qAbs(qAlpha(upright.pixel(x, y)) - qAlpha(half.pixel(39 - x, 39 - y))) > 60) ++differences;
        }
    }
    // Two blank images would also match each other, so this bound keeps the comparison meaningful.
    EXPECT_GT(painted, 100) << "the icon is drawn scaled to the widget";
    EXPECT_LT(differences, 40);
}

TEST(CircularProgressBarTest, MovieRunsOnlyWhileShown) {
    CircularProgressBarWidget spinner;
    EXPECT_EQ(spinner.objectName(), QStringLiteral("CircularProgressBarWidget"));
    QMovie* movie = spinner.movie();
    ASSERT_TRUE(movie->isValid()) << "the loading picture is in the resources";
    EXPECT_EQ(spinner.findChild<QLabel*>(QStringLiteral("lbImg"))->movie(), movie);
    EXPECT_EQ(movie->state(), QMovie::NotRunning);
    spinner.show();
    EXPECT_EQ(movie->state(), QMovie::Running);
    EXPECT_EQ(spinner.sizeHint(), movie->frameRect().size());
    spinner.hide();
    EXPECT_EQ(movie->state(), QMovie::Paused);
    spinner.show();
    EXPECT_EQ(movie->state(), QMovie::Running);
}
