// Snapshot and local recording of a playing cell: files that decode, names
// that stay inside the capture folder whatever the camera's serial number
// holds, and toasts that say what really happened.
#include <QDir>
#include <QFileInfo>
#include <QPushButton>

#include <algorithm>

#include <string>

#include <gtest/gtest.h>

#include "cell_test_env.h"
#include "data_test_env.h"
#include "orv/config/app_config.h"
#include "orv/ui/video/control/float_tool_widget.h"
#include "orv/ui/video/control/xvideo_widget.h"

using namespace data_test;
using namespace cell_test;

namespace {

class CellActions : public CellFixture {
protected:
    // An older toast with the same prefix satisfies this at once, so it proves only the first
    // toast of its kind. Repeats need count_toasts.
    bool toast_shown(VideoWidget* cell, const QString& prefix) {
        return wait_until(
            [&] {
                for (const QString& t : toast_texts(cell))
                    if (t.startsWith(prefix)) return true;
                return false;
            },
            10000);
    }
    static size_t count_toasts(VideoWidget* cell, const QString& prefix) {
        size_t n = 0;
        for (const QString& t : toast_texts(cell)) n += t.startsWith(prefix) ? 1 : 0;
        return n;
    }
    // A storage path below a file: the capture folder cannot be made.
    void block_capture_folder() {
        write_text(dir_.path() + "/blocker", "not a folder");
        // capture_dir_ keeps its old value, so captures() goes on listing the original folder.
        // TearDown restores the storage path.
        app_config_t::instance()->storage_path = dir_.path() + "/blocker/store";
    }
    // Hidden files are included because a name such as ".._.._etc_x_" starts with a dot and would
    // otherwise be left out.
    QStringList captures() { return QDir(QString::fromStdString(capture_dir_)).entryList(QDir::Files | QDir::Hidden); }
};

}  // namespace

TEST_F(CellActions, SnapshotWritesAPictureInsideTheCaptureFolder) {
    VideoWidget* cell = make_cell();
    open_live(cell);
    struct row {
        const char* sn;  // the serial number the cached record holds at snapshot time
        const char* name_start;
    };
    size_t saved = count_toasts(cell, QString::fromUtf8("当前截图已保存至："));
    // Slashes, backslashes and line breaks each become an underscore, and one more ends the serial
    // number: "a\b" plus a line break gives "a_b_" and then "a_b__".
    for (const row& r : {row{"SN000001", "SN000001_"}, row{"../../etc/x", ".._.._etc_x_"}, row{"a\\b\n", "a_b__"}}) {
        std::snprintf(device()->sn, sizeof(device()->sn), "%s", r.sn);
        cell->snapshot();
        // Toasts of earlier rows may still be open, so the count has to rise above the last one
        // taken; finding the prefix alone would prove nothing.
        EXPECT_TRUE(
            wait_until([&] { return count_toasts(cell, QString::fromUtf8("当前截图已保存至：")) > saved; }, 10000))
            << r.sn;
        saved = count_toasts(cell, QString::fromUtf8("当前截图已保存至："));
        QString file;
        // A file that is listed but does not decode yet is simply tried again until the time runs
        // out.
        EXPECT_TRUE(wait_until(
            [&] {
                for (const QString& f : captures())
                    if (f.startsWith(r.name_start) && f.endsWith(".jpg")) file = f;
                return !file.isEmpty() && media_decodes(capture_dir_ + file.toStdString());
            },
            10000))
            << r.sn << ": " << captures().join(",").toStdString();
    }
    std::snprintf(device()->sn, sizeof(device()->sn), "%s", "SN000001");
    // Nothing was written outside the folder.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir_.path() + "/etc")));
}

TEST_F(CellActions, FailedSnapshotSaysSoAndWritesNothing) {
    VideoWidget* cell = make_cell();
    open_live(cell);
    // A name that can only be refused.
    std::snprintf(device()->sn, sizeof(device()->sn), "%s", "..");
    cell->snapshot();
    EXPECT_TRUE(toast_shown(cell, QString::fromUtf8("截图失败")));
    EXPECT_TRUE(captures().isEmpty());
    // With a usable name back in place, the next failure can come only from the folder.
    std::snprintf(device()->sn, sizeof(device()->sn), "%s", "SN000001");
    // A capture folder that cannot be made (a file stands in its way).
    block_capture_folder();
    cell->snapshot();
    // Counted without waiting: the second toast must be up when snapshot() returns, while the
    // first is still open.
    EXPECT_EQ(2u, count_toasts(cell, QString::fromUtf8("截图失败")));
    // No player: nothing at all.
    cell->closePlayer(true);
    // Taken after the close, so a toast raised by closing is not blamed on the snapshot.
    const size_t toasts = toast_texts(cell).size();
    cell->snapshot();
    EXPECT_EQ(toasts, toast_texts(cell).size());
}

TEST_F(CellActions, RecordingWritesAFileThatDecodes) {
    VideoWidget* cell = make_cell();
    open_live(cell);
    cell->toggleRecord();
    ASSERT_TRUE(cell->isRecording());
    EXPECT_TRUE(toast_shown(cell, QString::fromUtf8("视频录制开始")));
    const QString path = cell->recordPath();
    EXPECT_TRUE(path.startsWith(QString::fromStdString(capture_dir_) + "SN000001_")) << path.toStdString();
    EXPECT_TRUE(path.endsWith(".mp4"));
    EXPECT_EQ(QString("00:00:00"), cell->overlay()->recordText());
    XVideoRenderProxy* proxy = cell->videoSurface()->proxy();
    // open_live has already counted pictures, so the wait is measured from here: more than 40
    // further ones, about 1.6 seconds at 25 a second.
    const int64_t pictures = proxy->pictures.load();
    ASSERT_TRUE(wait_until([&] { return proxy->pictures.load() > pictures + 40; }, 15000));
    cell->toggleRecord();
    EXPECT_FALSE(cell->isRecording());
    // Recording ends at once but the file is completed afterwards. An MP4 usually gets its index
    // last, so decoding it earlier could fail.
    ASSERT_TRUE(wait_until([&] { return !cell->isRecordFinishing(); }, 10000));
    EXPECT_TRUE(toast_shown(cell, QString::fromUtf8("当前视频已保存:")));
    EXPECT_TRUE(media_decodes(path.toStdString())) << path.toStdString();
}

TEST_F(CellActions, FailedRecordingStartLeavesTheCellNotRecording) {
    VideoWidget* cell = make_cell();
    open_live(cell);
    // Blocked only once the cell is playing, so the missing folder is the one thing that can stop
    // the recording.
    block_capture_folder();
    cell->toggleRecord();
    EXPECT_FALSE(cell->isRecording());
    EXPECT_TRUE(toast_shown(cell, QString::fromUtf8("视频录制失败")));
    // The button has to follow the real state, or it would show a recording that never began.
    EXPECT_FALSE(cell->overlay()->btnVideoRecord->isChecked());
}
