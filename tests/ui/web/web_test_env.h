// Helpers of the web page tests: a clean cookie store and tables, scripts
// run in a page with a deadline, and the address of the simulator's console.
#pragma once

#include <QString>
#include <QVariant>

#include <initializer_list>

class QWebEnginePage;

namespace web_test {

// Empties the process-wide cookie tables and the default profile's store,
// and waits until the store has carried the deletion out. Fails the calling
// test when the store does not answer.
void resetCookies();

// Runs `script` in the page and waits for its result; an invalid QVariant
// when none came in `ms`.
QVariant runJs(QWebEnginePage* page, const QString& script, int ms = 10000);

// Waits until the console page's script holds the bridge "webBridge".
bool waitForBridge(QWebEnginePage* page, int ms = 15000);

// The login dialog's own steps made short (the wait before its page loads,
// the failed page's wait, a retry's delay, the wait for a cookie), and back.
void shortenLoginSteps();
void restoreLoginSteps();

// A failed test's account: the program's log lines that carry any of these
// tags (such as "[login]"), on standard error.
void printLog(std::initializer_list<const char*> tags);

}  // namespace web_test
