// Shared set-up of the shell's GUI tests: a private data folder and runtime
// folder per process, the simulator (with the web console) through the
// data-layer fixture, the program's settings pointed at it, and helpers
// that drive modal windows and web pages with deadlines.
#pragma once

#include <QApplication>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <string>

namespace gui_test {

// False when the tests that need an X display run without one (they are
// then skipped, and reported as skipped).
bool hasDisplay();

// Points the program's settings at the simulator (started on first use):
// API, web and IoT hosts, the web console's cookie domain. Fails the
// calling test when the simulator is not running.
void useSimulator();

// Ends the signed-in session as the program's log-out does: nobody signed
// in, the account's settings and the data cache empty, no web session
// cookie tracked. Runs after every test; a main window built afterwards
// loads everything again.
void endSession();

// For a suite whose cases share one signed-in main window (called from its
// SetUpTestSuite): the session is ended after the suite's last case instead
// of after each.
void keepSessionThroughSuite();

// Runs the event loop until `done` holds or `ms` pass; answers `done`.
bool waitFor(const std::function<bool()>& done, int ms);

// Runs `action` once on the first visible top-level widget that `match`
// accepts, from inside whatever (modal) loop runs then; gives up after `ms`.
void whenWindow(const std::function<bool(QWidget*)>& match, const std::function<void(QWidget*)>& action,
                int ms = 30000);

// Clicks the push button with this text in `box` (a message box).
bool clickButton(QWidget* box, const QString& text);

}  // namespace gui_test
