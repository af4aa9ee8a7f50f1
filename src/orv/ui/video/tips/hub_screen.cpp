// The video tab's screen for its hub: the exit hint, the full-screen toolbar
// and the loading tip. Installed while the program loads, before any hub can
// ask for them; every program and test that links the tips links this file
// (the tips library names its symbol to the linker).
#include "orv/ui/video/tips/esc_tip.h"
#include "orv/ui/video/tips/full_screen_toolbar.h"
#include "orv/ui/video/hub/video_hub_screen.h"
#include "orv/ui/video/tips/load_device_list_tip.h"

namespace {

class TabScreen : public VideoHubScreen {
public:
    void showExitHint(QWidget* widget, int ms) override { EscTip::showTip(widget, ms); }
    void hideExitHint() override { EscTip::hideTip(); }
    FullScreenToolbar* createFullScreenToolBar(QWidget* parent, VideoDataManager* hub, QWidget** widget) override {
        auto* bar = new FullScreenToolbar(parent, hub);
        if (widget) *widget = bar;
        return bar;
    }
    void loadGroupDevicesWithTip(QWidget* parent, int64_t groupId, device_list_t& out, int max, bool* full,
                                 const QString& search, VideoDataManager* hub) override {
        LoadDeviceListTip::run(parent, groupId, out, max, full, search, hub);
        LoadDeviceListTip::release();
    }
};

TabScreen g_tab_screen;

struct Installer {
    Installer() { VideoHubScreen::install(&g_tab_screen); }
} g_installer;

}  // namespace

// Named to the linker by the tips library (LINKER:--undefined), so that this
// file's installer is linked wherever the tips are.
extern "C" const int orv_video_hub_screen = 1;
