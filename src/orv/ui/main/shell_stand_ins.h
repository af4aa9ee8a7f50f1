// The pages of the video tab that the main window opens, under the header
// it has always included for them.
#pragma once

#include <QObject>
#include <QWidget>

#include <memory>
#include <string>

#include "orv/ui/shell/tab_page_widget.h"
#include "orv/ui/video/demo/demo_setting.h"
#include "orv/ui/video/video_page_widget.h"
