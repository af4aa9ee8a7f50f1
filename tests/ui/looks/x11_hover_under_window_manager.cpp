// The blank-button check puts the pointer over each button for its hover
// states. Under a window manager a window's move is carried out when the
// manager gets to it, late on a busy machine: the pointer must go where the
// button is on the screen, not where Qt has already put it.
#include <QHBoxLayout>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include "button_audit.h"
#include "gui_test_env.h"
#include "x11_window_manager.h"

namespace {

TEST(HoverUnderWindowManager, ReachesTheButtonsOfAWindowTheManagerMovesLate) {
    if (!gui_test::hasDisplay()) GTEST_SKIP() << "needs an X display (xcb)";
    wm_test::XInput x;
    ASSERT_TRUE(x.ready()) << "no XTEST on the display";
    wm_test::Openbox openbox;
    ASSERT_TRUE(openbox.start()) << "openbox did not start";

    // Three buttons side by side: a pointer put at the first one's new place
    // while the window is still at the old one lands on the second, inside
    // the same window, so no crossing event follows the late move.
    QWidget window;
    window.setObjectName(QStringLiteral("movedWindow"));
    auto* row = new QHBoxLayout(&window);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (const char* name : {"one", "two", "three"}) {
        auto* b = new QPushButton(QString::fromLatin1(name), &window);
        b->setObjectName(QString::fromLatin1(name));
        b->setFixedSize(100, 40);
        row->addWidget(b);
    }
    window.move(100, 100);
    ASSERT_TRUE(wm_test::show_managed(x, &window));
    ASSERT_TRUE(looks_test::waitInPlace(&window)) << "openbox did not place the window";

    // openbox held still takes the move in but carries it out only once let
    // go, a second later, from the check's own wait.
    wm_test::HoldStill held(static_cast<pid_t>(openbox.pid()), 1000);
    ASSERT_TRUE(held.held());
    window.move(window.pos() + QPoint(130, 0));

    const QStringList faults = looks_test::blankButtonStates(&window, QStringLiteral("moved window"));
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
