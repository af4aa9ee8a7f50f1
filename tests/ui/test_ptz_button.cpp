#include <QMouseEvent>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include "orv/ui/video/control/ptz_button.h"
#include "ui_test_util.h"

namespace {

class PtzFixture : public testing::Test {
protected:
    void SetUp() override {
        pad.resize(100, 100);
        pad.setClock([this]() { return now; });
        pad.show();
        ASSERT_EQ(pad.outerRadius(), 50);
    }

    void press(const QPoint& p) {
        QMouseEvent e(QEvent::MouseButtonPress, p, pad.mapToGlobal(p), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&pad, &e);
    }
    void release(const QPoint& p) {
        QMouseEvent e(QEvent::MouseButtonRelease, p, pad.mapToGlobal(p), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&pad, &e);
    }
    static QList<int> values(const QSignalSpy& spy) {
        QList<int> out;
        for (const QList<QVariant>& args : spy) out << args.at(0).toInt();
        return out;
    }

    CustomPtzButton pad;
    qint64 now = 1000000;
};

}  // namespace

// Each sector: one press at once, one per repeat tick while held, one
// release; the centre never repeats.
TEST_F(PtzFixture, PressRepeatReleasePerSegment) {
    struct Case {
        const char* name;
        QPoint at;  // widget coordinates; the centre is (50, 50)
        int segment;
        bool repeats;
    } cases[] = {
        {"up", {50, 15}, 0, true},
        {"left", {15, 50}, 1, true},
        {"down", {50, 85}, 2, true},
        {"right", {85, 50}, 3, true},
        {"centre", {50, 50}, 4, false},
        {"radius 16 is the ring", {66, 50}, 3, true},  // the ring 15-17 belongs to the sector
        {"radius 10 is the centre", {50, 40}, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        now += 10000;  // the centre's debounce is long over
        EXPECT_EQ(pad.segmentAt(c.at), c.segment);
        QSignalSpy presses(&pad, &CustomPtzButton::ptzButtonPress);
        QSignalSpy releases(&pad, &CustomPtzButton::ptzButtonRelease);
        press(c.at);
        EXPECT_TRUE(pad.isPressed());
        EXPECT_EQ(pad.repeatTimer()->isActive(), c.repeats);
        if (c.repeats) {
            EXPECT_EQ(pad.repeatTimer()->interval(), 300);
            // Held for a second: ticks at 300, 600 and 900 ms.
            for (int tick = 0; tick < 3; ++tick) ui_test::fireTimer(pad.repeatTimer());
        }
        release(c.at);
        EXPECT_FALSE(pad.isPressed());
        EXPECT_FALSE(pad.repeatTimer()->isActive());
        const int expectedPresses = c.repeats ? 4 : 1;
        EXPECT_EQ(values(presses), QList<int>(QVector<int>(expectedPresses, c.segment).toList()));
        EXPECT_EQ(values(releases), QList<int>{c.segment});
    }
}

TEST_F(PtzFixture, OutsideTheCircleNothingHappens) {
    QSignalSpy presses(&pad, &CustomPtzButton::ptzButtonPress);
    QSignalSpy releases(&pad, &CustomPtzButton::ptzButtonRelease);
    EXPECT_EQ(pad.segmentAt(QPoint(2, 2)), -1);
    press(QPoint(2, 2));
    release(QPoint(2, 2));
    EXPECT_EQ(presses.count(), 0);
    EXPECT_EQ(releases.count(), 0);
}

// At most one centre report per two seconds of monotonic time; every click
// still reports its release.
TEST_F(PtzFixture, CentreDebounceUsesMonotonicTime) {
    QSignalSpy presses(&pad, &CustomPtzButton::ptzButtonPress);
    QSignalSpy releases(&pad, &CustomPtzButton::ptzButtonRelease);
    const QPoint centre(50, 50);
    press(centre);
    release(centre);
    now += 1500;
    press(centre);
    release(centre);
    EXPECT_EQ(presses.count(), 1);
    now += 1000;  // 2.5 s after the first report
    press(centre);
    release(centre);
    EXPECT_EQ(presses.count(), 2);
    EXPECT_EQ(releases.count(), 3);
    now += 2000;  // exactly two seconds: not yet
    press(centre);
    release(centre);
    EXPECT_EQ(presses.count(), 2);
}

TEST(PtzButtonTest, DefaultClockReportsTheFirstCentrePress) {
    CustomPtzButton pad;
    pad.resize(150, 150);
    pad.show();
    EXPECT_EQ(pad.outerRadius(), 75);
    QSignalSpy presses(&pad, &CustomPtzButton::ptzButtonPress);
    QMouseEvent e(QEvent::MouseButtonPress, QPoint(75, 75), pad.mapToGlobal(QPoint(75, 75)), Qt::LeftButton,
                  Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&pad, &e);
    EXPECT_EQ(presses.count(), 1);
}

// Hiding the pad in the middle of a press ends it: the timer stops and the
// release is reported, so the camera does not keep turning.
TEST_F(PtzFixture, HidingDuringAPressReleasesIt) {
    QSignalSpy presses(&pad, &CustomPtzButton::ptzButtonPress);
    QSignalSpy releases(&pad, &CustomPtzButton::ptzButtonRelease);
    press(QPoint(15, 50));
    ASSERT_TRUE(pad.repeatTimer()->isActive());
    pad.hide();
    EXPECT_FALSE(pad.repeatTimer()->isActive());
    EXPECT_FALSE(pad.isPressed());
    EXPECT_EQ(values(releases), QList<int>{1});
    // The mouse button going up later reports nothing more.
    pad.show();
    release(QPoint(15, 50));
    EXPECT_EQ(releases.count(), 1);
    EXPECT_EQ(presses.count(), 1);
    // Hiding an idle pad reports nothing.
    pad.hide();
    EXPECT_EQ(releases.count(), 1);
}

TEST_F(PtzFixture, PaintsAtAnySize) {
    for (int side : {100, 150, 40}) {
        pad.resize(side, side);
        EXPECT_EQ(pad.outerRadius(), side / 2);
        QImage image(side, side, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        pad.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        EXPECT_EQ(image.pixelColor(1, 1).alpha(), 0) << "outside the circle nothing is drawn";
        // An arrow head (light) sits in the top sector, g - c/2 pixels inside the edge.
        const QColor arrow = image.pixelColor(side / 2, qBound(10, side / 10, 20) + qBound(4, side / 20, 8) / 2);
        EXPECT_GT(arrow.red(), 128) << side;
        // The sector beside it is dark.
        if (side >= 100) {
            const QColor sector = image.pixelColor(side / 2 - side / 5, side / 2 - side / 3);
            EXPECT_LT(sector.red(), 64) << side;
        }
    }
}
