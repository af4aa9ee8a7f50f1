// What the hub puts on screen: the full-screen exit hint, the full-screen
// toolbar and the device-list loading tip. Those widgets live in the tab's
// tips, a library above the hub, which installs its screen when the program
// loads (hub_screen.cpp); the hub itself names no widget of the tab. A hub
// with no screen installed shows none of them and loads a department's
// devices without the tip. GUI thread only.
#pragma once

#include <QString>

#include <cstdint>

#include "orv/config/data_config.h"

class FullScreenToolbar;
class QWidget;
class VideoDataManager;

class VideoHubScreen {
public:
    typedef data_config_t::device_list_t device_list_t;

    virtual ~VideoHubScreen() = default;

    // Shows the exit hint over `widget` for `ms` (a hint that shows keeps
    // its time), and ends it.
    virtual void showExitHint(QWidget* widget, int ms) = 0;
    virtual void hideExitHint() = 0;
    // A new full-screen toolbar over `parent` whose buttons ask `hub`;
    // `*widget` receives the same object as a widget.
    virtual FullScreenToolbar* createFullScreenToolBar(QWidget* parent, VideoDataManager* hub, QWidget** widget) = 0;
    // VideoDataManager::loadGroupDevices while the loading tip shows over
    // `parent`.
    virtual void loadGroupDevicesWithTip(QWidget* parent, int64_t groupId, device_list_t& out, int max, bool* full,
                                         const QString& search, VideoDataManager* hub) = 0;

    // The installed screen, or null.
    static VideoHubScreen* installed();
    // Installs `screen` (not owned; it lives as long as the process).
    static void install(VideoHubScreen* screen);
};
