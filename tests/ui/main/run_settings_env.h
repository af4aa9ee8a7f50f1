// The run command's settings in the whole-program tests: the script that
// scripts/run.sh uses (scripts/write-run-config.py) writes the program's
// settings for the test's simulator, and the test loads them as the
// program's start-up does, so it runs with what a new user gets.
#pragma once

#include <QString>
#include <QStringList>

namespace gui_test {

// Runs the script against the data-layer fixture's simulator (started on
// first use; with `dataset`, that data set is loaded first) into
// `programDir`, loads the config.json it wrote into the program's settings
// and sets the client libraries up from them (hosts, the IoT app identity).
// The script's other outputs go where the run command puts them: the
// device-SDK stand-in's licence secret and the push library's dispatch
// address (into this process's environment), and the cameras' serial
// numbers into `serials` when given. `options` go to the script as the run
// command passes them (--demo for ORV_RUN_DEMO=1). A failure fails the
// calling test (check HasFatalFailure()).
void useRunSettings(const QString& programDir, const char* dataset = nullptr, const QStringList& options = {},
                    QStringList* serials = nullptr);

}  // namespace gui_test
