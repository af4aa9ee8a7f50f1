// Clip saving: the downloader remuxes the simulator's clips into MP4 files
// that ffprobe reads with the clip's duration, with the right key for the
// encrypted clip; failures are reported and leave no file; a clip queued
// twice is saved once. The developer dialog saves a stream and a picture.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include "clip_test_env.h"
#include "key_press.h"
#include "common/utils/file_utils.h"
#include "orv/ui/video/event/thumb_manager.h"
#include "orv/ui/video/event/video_download_widget.h"
#include "orv/ui/video/event/video_downloader.h"
#include "signal_catcher.h"

using namespace data_test;
using namespace clip_test;

namespace {

// Adds a task builder to the clip fixture, so that a test states only what differs between tasks:
// the clip, its encryption and the file name.
class DownloadTest : public ClipFixture {
protected:
    VideoDownloadTask task(const std::string& url, int type, const std::string& key, const std::string& file) {
        VideoDownloadTask t;
        t.productKey = kCamPk;
        t.deviceName = kCamSn;
        t.token = kCamToken;
        t.videoUrl = url;
        t.videoEncryptType = type;
        t.videoSecretKey = key;
        // The id joins clip and file name. One clip saved under two names makes two tasks, while
        // two tasks with the same URL and file name share an id and count as duplicates.
        t.taskId = url + "#" + file;
        t.outputPath = dir_.path() + "/" + file;
        return t;
    }
};

TEST_F(DownloadTest, SavesClipsAsMp4WithTheirDuration) {
    const std::string key = clipKey();
    // With a key of another length the aes.mp4 case would fail for a reason unrelated to the
    // downloader, so the test stops here.
    ASSERT_EQ(key.size(), 32u);
    struct Case {
        const char* file;
        std::string url;
        int type;
        std::string key;
        bool ok;
    };
    // The type, not the presence of a key, decides whether the downloader decrypts: type 0 with a
    // key still saves the plain clip, and type 0 on the encrypted clip must fail. Several rows
    // share a URL, but each has its own file name and so its own task id.
    const Case cases[] = {
        {"plain.mp4", plainClipUrl(), 0, "", true},
        {"plain_key_ignored.mp4", plainClipUrl(), 0, "ffffffffffffffffffffffffffffffff", true},
        {"aes.mp4", encryptedClipUrl(), 1, key, true},
        {"aes_wrong_key.mp4", encryptedClipUrl(), 1, "00112233445566778899aabbccddeeff", false},
        {"aes_no_key.mp4", encryptedClipUrl(), 0, "", false},
        {"no_url.mp4", "oss://iot-sim/none/x", 0, "", false},
        {"no_identity.mp4", "", 0, "", false},
    };
    VideoDownloader downloader(nullptr);
    // Connected before the first enqueue, so that no early end of a task is missed.
    auto done = catch_signal(&downloader, &VideoDownloader::downloadVideoFinish);
    for (const Case& c : cases) downloader.enqueue(task(c.url, c.type, c.key, c.file));
    // Failed tasks report too, so all seven ends are awaited, not just the three successes. It
    // must be an ASSERT, because the loop below indexes the recorded calls by case.
    ASSERT_TRUE(done->wait(std::size(cases), 120000)) << done->count() << " tasks ended";
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.file);
        const auto& call = done->calls()[i];
        const std::string path = dir_.path() + "/" + c.file;
        EXPECT_EQ(std::get<1>(call).toStdString(), path);  // in queue order
        EXPECT_EQ(std::get<2>(call), c.ok);
        if (c.ok) {
            // kClipMs is in milliseconds and the probe answers in seconds, hence the division.
            EXPECT_NEAR(probeDuration(path), kClipMs / 1000.0, 0.3);
        } else {
            EXPECT_FALSE(file_exists(path.c_str()));
        }
    }
}

TEST_F(DownloadTest, SameClipQueuedTwiceIsSavedOnce) {
    VideoDownloader downloader(nullptr);
    auto done = catch_signal(&downloader, &VideoDownloader::downloadVideoFinish);
    const VideoDownloadTask t = task(plainClipUrl(), 0, "", "once.mp4");
    downloader.enqueue(t);
    // The first task still holds the id, so this one is dropped without a report of its own.
    downloader.enqueue(t);
    EXPECT_TRUE(downloader.isRegistered(t.taskId));
    ASSERT_TRUE(done->wait(1, 60000));
    // A wrongly queued second save would report only after the first. Without this pause the count
    // of 1 would prove nothing.
    spin(300);
    EXPECT_EQ(done->count(), 1u);
    EXPECT_FALSE(downloader.isRegistered(t.taskId));
    downloader.enqueue(t);  // ended: may be saved again
    // The catcher's count is never reset: one report from the first save plus one from this makes
    // two.
    ASSERT_TRUE(done->wait(2, 60000));
    EXPECT_TRUE(std::get<2>(done->last()));
}

TEST_F(DownloadTest, DestroyedWhileSavingFinishesTheRunningTaskAndDropsTheRest) {
    auto downloader = std::make_unique<VideoDownloader>(nullptr);
    auto done = catch_signal(downloader.get(), &VideoDownloader::downloadVideoFinish);
    const char* files[] = {"d1.mp4", "d2.mp4", "d3.mp4", "d4.mp4", "d5.mp4", "d6.mp4", "d7.mp4", "d8.mp4"};
    // Eight file names give eight ids, so none is dropped as a duplicate.
    for (const char* f : files) downloader->enqueue(task(plainClipUrl(), 0, "", f));
    // The request shows that a task has left the queue. Destroying the downloader earlier could
    // drop all eight, and the check for at least one file would fail.
    ASSERT_TRUE(wait_until([] { return request_count("/v1/oss/get_play_url") >= 1; }, 20000));
    downloader.reset();
    spin(100);
    // Each task that was taken from the queue ran to its end and was
    // reported; the others were dropped and wrote nothing.
    int written = 0;
    for (const char* f : files) {
        const std::string path = dir_.path() + "/" + f;
        if (!file_exists(path.c_str())) continue;
        ++written;
        EXPECT_NEAR(probeDuration(path), kClipMs / 1000.0, 0.3) << f;
    }
    EXPECT_GE(written, 1);
    // Eight files would mean that the destructor worked through the whole queue instead of
    // dropping what had not started.
    EXPECT_LT(written, 8);
    EXPECT_EQ(done->count(), static_cast<size_t>(written));
}

TEST_F(DownloadTest, DeveloperDialogSavesAStreamAndAPicture) {
    // Set before the dialog exists, so it holds whether the folder is read on construction or on a
    // click.
    qputenv("ORV_DEBUG_DOWNLOAD_DIR", QByteArray::fromStdString(dir_.path()));
    VideoDownloadWidget dialog;
    auto* url = dialog.findChild<QLineEdit*>("editUrl");
    auto* password = dialog.findChild<QLineEdit*>("editPassword");
    auto* isVideo = dialog.findChild<QCheckBox*>("checkIsVideo");
    auto* ok = dialog.findChild<QPushButton*>("btnCommonOk");
    ASSERT_TRUE(url && password && isVideo && ok);
    EXPECT_EQ(ok->text(), QStringLiteral("下载"));

    url->setText(QString::fromStdString(sim().base_url() + "/iot/media/clip_aes/index.m3u8"));
    password->setText(QString::fromStdString(clipKey()));
    isVideo->setChecked(true);
    ok->click();  // returns when the copy has ended
    EXPECT_TRUE(dialog.downloadDone());
    EXPECT_TRUE(ok->text().startsWith(QStringLiteral("下载中(")));
    const std::string out = dialog.lastOutputPath().toStdString();
    // Searching backwards from position 0 can match only at the very start: the result is 0 if the
    // path begins with the folder, npos otherwise.
    EXPECT_EQ(out.rfind(dir_.path() + "/", 0), 0u);
    EXPECT_NEAR(probeDuration(out), kClipMs / 1000.0, 0.3);

    // A picture arrives through the shared ThumbManager after the click has returned, unlike the
    // stream, so the test listens first and then waits.
    auto got = catch_signal(ThumbManager::instance(), &ThumbManager::onGetThumb);
    url->setText(QString::fromStdString(encryptedThumbUrl()));
    password->setText(kThumbKey);
    isVideo->setChecked(false);
    ok->click();
    ASSERT_TRUE(got->wait(1, 20000));
    EXPECT_EQ(std::get<0>(got->last()), QStringLiteral("test"));
    EXPECT_EQ(std::get<1>(got->last()).size(), QSize(200, 150));
    qunsetenv("ORV_DEBUG_DOWNLOAD_DIR");
}

// Return and the keypad Enter in either field start 下载, the button drawn
// as the dialog's default, not the close button; the dialog stays open.
TEST_F(DownloadTest, EnterKeysInTheFieldsDownload) {
    auto got = catch_signal(ThumbManager::instance(), &ThumbManager::onGetThumb);
    size_t downloads = 0;
    for (const char* field : {"editUrl", "editPassword"}) {
        for (const key_test::EnterKey& key : key_test::kEnterKeys) {
            SCOPED_TRACE(testing::Message() << key.name << " in " << field);
            VideoDownloadWidget dialog;
            dialog.findChild<QLineEdit*>("editUrl")->setText(QString::fromStdString(encryptedThumbUrl()));
            dialog.findChild<QLineEdit*>("editPassword")->setText(kThumbKey);
            // Keyboard focus needs an active window; without it the focus check below could not
            // hold.
            ASSERT_TRUE(key_test::activate(&dialog));
            auto* edit = dialog.findChild<QLineEdit*>(field);
            edit->setFocus();
            ASSERT_EQ(edit, QApplication::focusWidget());
            key_test::ClickLog clicks(&dialog);
            key_test::press(&dialog, key.key, key.modifiers);
            // The joined names must equal this one, so a click on the close button or a second
            // click on OK fails as well.
            EXPECT_EQ("btnCommonOk", clicks.names.join(',').toStdString());
            EXPECT_TRUE(dialog.isVisible());
            downloads += clicks.names.count(QStringLiteral("btnCommonOk"));
        }
    }
    // Each click asked the ThumbManager singleton for a picture. Waiting for as many answers keeps
    // late ones out of later tests.
    EXPECT_TRUE(got->wait(downloads, 20000));
}

}  // namespace
