/*
 * Checks window moving, border resizing, hover cursors and registration of a frameless helper by
 * sending it hand-built Qt events. The fixture shows a window at a fixed rectangle, and its event
 * senders take global points, so the tests state presses and results in screen coordinates derived
 * from that rectangle. Events are delivered synchronously, which lets geometry be read straight
 * after a drag. Tests that drag repeatedly put the window back first, because each drag starts
 * from its current place. The last two tests need no fixture and cover lifetime and border hit
 * testing.
 */
#include <QHoverEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "orv/ui/common/frameless_helper.h"

namespace {

// A frameless window at a known place, registered with its own helper.
class FramelessFixture : public testing::Test {
protected:
    void SetUp() override {
        window.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        window.setGeometry(kStart);
        // The minimum size matters to the resize test, where one left edge drag would make the
        // window narrower than 200.
        window.setMinimumSize(200, 150);
        helper = new FramelessHelper(&window);
        helper->addWidget(&window);
        window.show();
        // Fatal checks in SetUp keep the test body from running. The tests compute their points
        // from kStart, so a window placed elsewhere would make their results meaningless.
        ASSERT_TRUE(window.isVisible());
        ASSERT_EQ(window.frameGeometry(), kStart);
    }

    // Sends a mouse event at a point given in global coordinates.
    void mouse(QEvent::Type type, const QPoint& global, Qt::MouseButton button, Qt::MouseButtons buttons) {
        // The local point is mapped when the event is sent, so it stays right if an earlier move
        // has already shifted the window.
        QMouseEvent e(type, window.mapFromGlobal(global), global, button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &e);
    }
    void drag(const QPoint& from, const QPoint& to) {
        // Follows Qt's convention for the two button arguments: a move names no changed button but
        // lists the left one as held, and a release names the left one and lists none as held.
        mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        mouse(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    }
    void hover(const QPoint& global) {
        const QPoint local = window.mapFromGlobal(global);
        // Hover events carry positions local to the widget, hence the mapping. The old position is
        // given as equal to the new one.
        QHoverEvent e(QEvent::HoverMove, local, local);
        QCoreApplication::sendEvent(&window, &e);
    }

    const QRect kStart{300, 200, 400, 300};
    QWidget window;
    FramelessHelper* helper = nullptr;
};

}  // namespace

TEST_F(FramelessFixture, DragInsideTheTitleMovesTheWindow) {
    EXPECT_EQ(helper->titleHeight(), 30);
    struct Case {
        // The heights bracket the strip: 6 is the first row past the 5 pixel border, 29 the last
        // row of a title 30 high, and 30 the first row below it. The press is 200 pixels from the
        // left, far from both side borders.
        int y;  // press height inside the window
        bool moves;
    } cases[] = {{5 + 1, true}, {29, true}, {30, false}, {150, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.y);
        window.setGeometry(kStart);
        const QPoint from(kStart.x() + 200, kStart.y() + c.y);
        drag(from, from + QPoint(37, 21));
        EXPECT_EQ(window.geometry().topLeft(), c.moves ? kStart.topLeft() + QPoint(37, 21) : kStart.topLeft());
        EXPECT_EQ(window.size(), kStart.size());
    }
    // The press at height 10 would move the window in the loop above, so an unchanged geometry
    // shows that the switch is what stops it.
    helper->setMovable(false);
    window.setGeometry(kStart);
    drag(QPoint(kStart.x() + 200, kStart.y() + 10), QPoint(kStart.x() + 250, kStart.y() + 40));
    EXPECT_EQ(window.geometry(), kStart);
}

TEST_F(FramelessFixture, BorderDragsResize) {
    // R and B are one past the last pixel, 700 and 500, while QRect's right() and bottom() give
    // 699 and 499. The presses are therefore written as R - 1 or B - 2 style offsets, and the
    // expected corners are inclusive.
    const int L = kStart.x(), T = kStart.y(), R = kStart.x() + kStart.width(), B = kStart.y() + kStart.height();
    struct Case {
        const char* name;
        QPoint press;
        QPoint delta;
        // A dragged edge lands on the cursor and does not keep its distance from the press. On the
        // right, a press at 698 moved by 50 puts the edge at 748; on the left, 305 moved by -40
        // puts it at 265. In the minimum case the left edge would go to 652, leaving a width of
        // 48, so the whole geometry stays as it was.
        QRect expected;  // inclusive corners as QRect(QPoint, QPoint)
    } cases[] = {
        {"right edge", {R - 2, T + 150}, {50, 0}, QRect(QPoint(L, T), QPoint(R - 2 + 50, kStart.bottom()))},
        {"left edge, 5 px inside", {L + 5, T + 150}, {-40, 0}, QRect(QPoint(L - 40 + 5, T), kStart.bottomRight())},
        {"bottom edge", {L + 200, B - 1}, {0, 30}, QRect(kStart.topLeft(), QPoint(kStart.right(), B - 1 + 30))},
        {"top-left corner", {L + 1, T + 1}, {-20, -10}, QRect(QPoint(L + 1 - 20, T + 1 - 10), kStart.bottomRight())},
        {"bottom-right corner", {R - 1, B - 1}, {10, 10}, QRect(kStart.topLeft(), QPoint(R - 1 + 10, B - 1 + 10))},
        // Narrower than the minimum width: the right edge and the old left stay.
        {"left edge below minimum", {L + 2, T + 150}, {350, 0}, kStart},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.setGeometry(kStart);
        drag(c.press, c.press + c.delta);
        EXPECT_EQ(window.geometry(), c.expected);
    }
    // 6 pixels inside the left frame edge is the body: no resize, no move.
    window.setGeometry(kStart);
    drag(QPoint(L + 6, T + 150), QPoint(L - 50, T + 150));
    EXPECT_EQ(window.geometry(), kStart);
    // Resizing off: a border press does nothing.
    helper->setResizable(false);
    // Height 150 is below the title strip, so this press cannot start a move either, and the
    // geometry has to stay the same.
    drag(QPoint(R - 2, T + 150), QPoint(R + 50, T + 150));
    EXPECT_EQ(window.geometry(), kStart);
}

TEST_F(FramelessFixture, HoverCursorsFollowTheBorders) {
    const int L = kStart.x(), T = kStart.y(), R = kStart.x() + kStart.width(), B = kStart.y() + kStart.height();
    // Corner points lie 1 pixel inside two borders at once and must win over the single edges,
    // which are tested 3 pixels inside. The interior point comes last, after a border hover, so it
    // also shows that the resize cursor is taken away again.
    struct Case {
        QPoint at;
        Qt::CursorShape shape;
    } cases[] = {
        {{L + 1, T + 1}, Qt::SizeFDiagCursor}, {{R - 1, B - 1}, Qt::SizeFDiagCursor},
        {{R - 1, T + 1}, Qt::SizeBDiagCursor}, {{L + 1, B - 1}, Qt::SizeBDiagCursor},
        {{L + 3, T + 100}, Qt::SizeHorCursor}, {{R - 3, T + 100}, Qt::SizeHorCursor},
        {{L + 100, T + 3}, Qt::SizeVerCursor}, {{L + 100, B - 3}, Qt::SizeVerCursor},
        {{L + 100, T + 100}, Qt::ArrowCursor},
    };
    // (A window's cursor reads as the arrow once it is unset.)
    for (const Case& c : cases) {
        hover(c.at);
        EXPECT_EQ(window.cursor().shape(), c.shape) << c.at.x() << "," << c.at.y();
    }
    // A cursor set before maximising is cleared at the next hover.
    hover(QPoint(L + 1, T + 100));
    ASSERT_EQ(window.cursor().shape(), Qt::SizeHorCursor);
    window.showMaximized();
    // The point is taken from the current frame because kStart no longer describes a maximised
    // window. It is 1 pixel from the left edge, which gives a resize cursor in the normal state.
    hover(window.frameGeometry().topLeft() + QPoint(1, 100));
    EXPECT_EQ(window.cursor().shape(), Qt::ArrowCursor);
    window.showNormal();
    // Resizing off: no cursors.
    window.setGeometry(kStart);
    helper->setResizable(false);
    hover(QPoint(L + 1, T + 100));
    EXPECT_EQ(window.cursor().shape(), Qt::ArrowCursor);
}

// Each helper keeps its own title height: a message box's 32 does not cut
// the main window's 64-pixel strip.
TEST_F(FramelessFixture, TitleHeightBelongsToEachHelper) {
    helper->setTitleHeight(64);
    QWidget box;
    box.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    FramelessHelper boxHelper(&box);
    boxHelper.addWidget(&box);
    // The box's height is set after the main window's, so a value shared between helpers would
    // have overwritten 64 with 32 by the time of the drag.
    boxHelper.setTitleHeight(32);
    boxHelper.setTitleHeight(0);  // keeps 32
    EXPECT_EQ(boxHelper.titleHeight(), 32);
    EXPECT_EQ(helper->titleHeight(), 64);
    // Height 50 lies between the two title heights, so the window moves only if its own helper
    // still uses 64.
    const QPoint from(kStart.x() + 200, kStart.y() + 50);
    drag(from, from + QPoint(10, 10));
    EXPECT_EQ(window.pos(), kStart.topLeft() + QPoint(10, 10));
}

TEST_F(FramelessFixture, WindowDoesNotSeeItsMouseEventsButChildrenDo) {
    auto* button = new QPushButton(&window);
    button->setGeometry(100, 100, 80, 30);
    button->show();
    QSignalSpy clicked(button, &QPushButton::clicked);
    const QPoint local(120, 110);
    QMouseEvent press(QEvent::MouseButtonPress, local, button->mapToGlobal(local), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, QPoint(10, 10), button->mapToGlobal(QPoint(10, 10)), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QMouseEvent buttonPress(QEvent::MouseButtonPress, QPoint(10, 10), button->mapToGlobal(QPoint(10, 10)),
                            Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // A click needs a press and then a release inside the button, so one clicked signal shows that
    // both events reached it although its parent window is registered.
    QCoreApplication::sendEvent(button, &buttonPress);
    QCoreApplication::sendEvent(button, &release);
    EXPECT_EQ(clicked.count(), 1);
    // The filter takes the window's own press: it returns true for it.
    EXPECT_TRUE(helper->eventFilter(&window, &press));
    QEvent show(QEvent::Show);
    EXPECT_FALSE(helper->eventFilter(&window, &show));
}

TEST_F(FramelessFixture, RegistrationAndScreenSignal) {
    QSignalSpy screens(helper, &FramelessHelper::onScreenNumChanged);
    helper->addWidget(&window);  // twice: still one state
    const QPoint from(kStart.x() + 200, kStart.y() + 10);
    // The move must equal the drag offset exactly, so registering the window a second time must
    // not apply it twice.
    drag(from, from + QPoint(5, 5));
    EXPECT_EQ(window.pos(), kStart.topLeft() + QPoint(5, 5));
    EXPECT_EQ(screens.count(), 0) << "a drag on one screen reports nothing";

    QWidget stranger;
    helper->removeWidget(&stranger);  // unknown: ignored
    helper->removeWidget(&window);
    // Removal switches off the mouse tracking and hover attributes on the window. The same title
    // drag that moved it before must then have no effect, and the geometry is reset first because
    // that earlier drag left it at (305, 205).
    EXPECT_FALSE(window.hasMouseTracking());
    EXPECT_FALSE(window.testAttribute(Qt::WA_Hover));
    window.setGeometry(kStart);
    drag(from, from + QPoint(5, 5));
    EXPECT_EQ(window.geometry(), kStart);
}

TEST_F(FramelessFixture, RubberBandPreviewsTheMoveAndAppliesItOnRelease) {
    helper->setRubberBandOnMove(true);
    EXPECT_TRUE(helper->rubberBandOnMove());
    const QPoint from(kStart.x() + 100, kStart.y() + 10);
    // The three events are sent separately instead of through drag(), so the position can be read
    // between the move and the release.
    mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, from + QPoint(30, 40), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(window.pos(), kStart.topLeft()) << "only the band moves during the drag";
    mouse(QEvent::MouseButtonRelease, from + QPoint(30, 40), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(window.pos(), kStart.topLeft() + QPoint(30, 40));
    helper->setRubberBandOnMove(false);
}

TEST(FramelessHelperTest, WindowDestroyedBeforeItsHelper) {
    // Declared outside the inner block so that it outlives the window. The helper then has to drop
    // its record when the window is destroyed, or its own destructor would reach a dead widget.
    FramelessHelper helper;
    {
        QWidget window;
        helper.addWidget(&window);
        window.show();
    }
    // The helper forgot the window when it went; its own end touches nothing.
    SUCCEED();
}

TEST(FramelessHelperTest, BorderWidthIsSharedAndZeroKeepsIt) {
    EXPECT_EQ(FramelessHelper::borderWidth(), 5);
    // The width is static and so applies to all helpers. Zero is ignored, which means this test
    // leaves the shared value at 5 for the others.
    FramelessHelper::setBorderWidth(0);
    EXPECT_EQ(FramelessHelper::borderWidth(), 5);
    BorderHitTest hit;
    // The border is inclusive: with the frame's left at 100 and a width of 5, x = 105 still hits
    // and 106 does not. At y = 150 the point is clear of the top and bottom edges, so the left
    // edge alone decides onEdges.
    hit.update(105, 150, QRect(100, 100, 400, 300), 5);
    EXPECT_TRUE(hit.onLeftEdge);
    EXPECT_TRUE(hit.onEdges);
    hit.update(106, 150, QRect(100, 100, 400, 300), 5);
    EXPECT_FALSE(hit.onEdges);
    hit.update(100, 100, QRect(100, 100, 400, 300), 5);
    EXPECT_TRUE(hit.onTopLeftEdge);
    // The previous update left a corner hit set, so this shows that reset clears the flags without
    // a new position.
    hit.reset();
    EXPECT_FALSE(hit.onEdges);
}
