// Shared set-up of the top bar, settings and update-prompt tests: the demo
// account signed in against the simulator (with its second enterprise), a
// second simulator for the update service, a private storage folder and
// autostart folder, and an elevation stub that notes the installer it was
// asked to start.
#pragma once

#include <QLabel>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "data_test_env.h"
#include "gui_test_env.h"
#include "orv/ui/main/main_wnd.h"
#include "support/platform_sim.h"

namespace shell_test {

constexpr int64_t kEntId2 = 9007199254740995LL;

// The update service, a simulator of its own, started on first use.
orv_test::PlatformSim& updateSim();
// Merges `json` into the update service's release.
void setRelease(const std::string& json);

// The picture address the test sign-in gives the account.
void setImgUrl(const std::string& url);

// Records the addresses handed to the desktop browser (a URL handler).
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.push_back(url); }
};

// A visible MessageBox whose text contains `text`.
bool isMessageBoxWith(QWidget* w, const QString& text);

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A main window, shown, once its home page is open.
    void openWindow();
    // What the elevation stub was last asked to start ("" before).
    std::string installerStarted() const;

    data_test::TempDir tmp_;
    std::unique_ptr<MainWnd> wnd_;
};

}  // namespace shell_test
