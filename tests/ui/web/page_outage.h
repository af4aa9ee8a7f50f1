// Helpers of the tests that take the page's server away and bring it back:
// the page watch's and the program's own bounds shortened together, the
// page's own checks read from the page, and the simulator killed and started
// again on the same port.
#pragma once

#include <QString>

class QWebEnginePage;

namespace outage_test {

// About a fifth of the watch's and the program's bounds (stretched by the
// build's test time factor), in the same proportions: a connected page
// checks every 6 s at first, every 12 s once left alone, and a check waits
// 3 s before it is judged.
void shortenBounds();
// The longest time between two checks of a connected page left alone.
int longestPace();
// Back to the program's own bounds.
void restoreBounds();

// The page's own check requests: how many it made, and how its last one
// fared ("pending", "ok", "failed"; n is -1 before the watch looked in).
struct PageCheck {
    int n = -1;
    QString state;
};
PageCheck pageCheck(QWebEnginePage* page);

// Waits until the page has made `count` more checks.
bool waitForChecks(QWebEnginePage* page, int count, int ms);

// Marks the page's document and types into its password field; whether the
// mark and the typed text are still there (no load of the page since).
void markAndType(QWebEnginePage* page);
bool markAndTypedKept(QWebEnginePage* page);

// Kills the simulator, keeps it away `outageMs` with the event loop running,
// and starts it again on the same port right after the page's next check
// has failed (the page's next one is then its full interval away). Fails
// the calling test when the simulator does not come back.
void killAndRestart(QWebEnginePage* page, int outageMs);

// Whether the program's log has a line with this text since it was cleared.
bool logHas(const char* text);

}  // namespace outage_test
