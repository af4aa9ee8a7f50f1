// ThumbManager against the simulator's pictures: one download per name,
// decryption with the right key and a clean null picture otherwise, safe
// cache file names, release and reload from disk.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>

#include <atomic>

#include "clip_test_env.h"
#include "common/utils/file_utils.h"
#include "orv/ui/video/event/thumb_manager.h"
#include "signal_catcher.h"

using namespace data_test;
using namespace clip_test;

namespace {

// Runs a ThumbManager on a cache folder inside the test's temporary folder, with a clock the test
// moves by hand and a catcher that records each onGetThumb answer.
class ThumbTest : public ClipFixture {
protected:
    void SetUp() override {
        ClipFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        folder_ = dir_.path() + "/thumb";
        thumbs_.reset(new ThumbManager(folder_));
        // Lets a test age the pictures without waiting. The value is atomic, so it may be read on
        // another thread while the test moves it.
        thumbs_->setClock([this] { return clock_.load(); });
        got_ = catch_signal(thumbs_.get(), &ThumbManager::onGetThumb);
    }
    void TearDown() override {
        // The catcher is attached to the manager, so it is dropped first.
        got_.reset();
        thumbs_.reset();
        ClipFixture::TearDown();
    }
    // Requests a picture and waits for its answer.
    QPixmap fetch(const std::string& url, int type, const std::string& key, const std::string& name, int size) {
        // Noting the count first makes the wait end on a new answer and not on one left from an
        // earlier request.
        const size_t before = got_->count();
        thumbs_->getThumb(url, type, key, name, size);
        EXPECT_TRUE(got_->wait(before + 1, 20000)) << "no answer for " << name;
        // The EXPECT above does not stop the helper; without this return, last() would hand back
        // an older answer or have none to give.
        if (got_->count() <= before) return QPixmap();
        EXPECT_EQ(std::get<0>(got_->last()), QString::fromStdString(name));
        EXPECT_FALSE(got_->off_thread());
        return std::get<1>(got_->last());
    }
    QImage plainImage() {
        const orv_test::SimReply made = sim().request("GET", "/__sim/iot/media/thumb");
        EXPECT_EQ(made.status, 200);
        QImage img;
        // Reads the simulator's plain file straight from its folder, so the reference picture does
        // not pass through the code under test.
        img.load(QString::fromStdString(parse(made.body)["folder"].asString() + "/thumb.jpg"), "JPG");
        // Images are compared in one common pixel format, because QImage equality takes the format
        // into account.
        return img.convertToFormat(QImage::Format_RGB32);
    }

    std::string folder_;
    std::atomic<int64_t> clock_{1700000000000LL};
    std::unique_ptr<ThumbManager> thumbs_;
    std::unique_ptr<Catcher<ThumbManager, QString, QPixmap>> got_;
};

TEST_F(ThumbTest, DecryptsWithTheRightKeyAndFailsCleanlyOtherwise) {
    struct Case {
        const char* name;
        bool encrypted;
        int type;
        std::string key;
        int size;
        bool ok;
        QSize expected;
    };
    // The source picture is 160x120. A size of 252 sets the width, and the height follows as 252 *
    // 120 / 160 = 189; -1 keeps the original size. Each case has its own name, since a repeated
    // name would be answered from the cache.
    const Case cases[] = {
        {"plain", false, 0, "", -1, true, QSize(160, 120)},
        {"plain_252", false, 0, "", 252, true, QSize(252, 189)},
        {"plain_other_type", false, 7, "", -1, true, QSize(160, 120)},
        {"aes", true, 1, kThumbKey, -1, true, QSize(160, 120)},
        {"aes_wrong_key", true, 1, "wrongwrongwrong!", -1, false, QSize()},
        {"aes_short_key", true, 1, "k7Qp", -1, false, QSize()},
        {"aes_as_256", true, 2, kThumbKey, -1, false, QSize()},
        {"unsupported", true, 3, kThumbKey, -1, false, QSize()},
        {"encrypted_as_plain", true, 0, "", -1, false, QSize()},
    };
    const QImage reference = plainImage();
    ASSERT_FALSE(reference.isNull());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QPixmap p = fetch(c.encrypted ? encryptedThumbUrl() : plainThumbUrl(), c.type, c.key, c.name, c.size);
        EXPECT_EQ(!p.isNull(), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(p.size(), c.expected);
        // Every block decrypted: the picture equals the plain one exactly.
        if (c.size < 1) {
            // Scaled pictures are left out, as their pixels differ from the reference by nature.
            EXPECT_EQ(p.toImage().convertToFormat(QImage::Format_RGB32), reference);
        }
    }
}

TEST_F(ThumbTest, DownloadFailureAnswersWithANullPictureAndLeavesNoFile) {
    const QPixmap p = fetch(sim().base_url() + "/iot/media/thumb/missing.jpg", 0, "", "missing", 252);
    EXPECT_TRUE(p.isNull());
    // A file left here would be taken for a cached picture at the next request, so neither the
    // final name nor the temporary one may remain.
    EXPECT_FALSE(file_exists((folder_ + "/missing.jpg").c_str()));
    EXPECT_FALSE(file_exists((folder_ + "/missing.jpg.tmp").c_str()));
}

TEST_F(ThumbTest, DownloadsOnceAndReloadsFromDiskAfterRelease) {
    const std::string path = "/iot/media/thumb/thumb.jpg";
    // Scaled to a width of 100, so the height is 100 * 120 / 160 = 75.
    EXPECT_EQ(fetch(plainThumbUrl(), 0, "", "pk_ev1", 100).size(), QSize(100, 75));
    EXPECT_EQ(request_count(path), 1);
    // Answered from memory with the first request's size.
    EXPECT_EQ(fetch(plainThumbUrl(), 0, "", "pk_ev1", -1).size(), QSize(100, 75));
    thumbs_->clearOldThumbs();  // asked for just now: kept
    EXPECT_EQ(fetch(plainThumbUrl(), 0, "", "pk_ev1", -1).size(), QSize(100, 75));
    // One millisecond past the release age, counted from the last request, which was made at the
    // old clock value.
    clock_ += ThumbManager::kReleaseAgeMs + 1;
    thumbs_->clearOldThumbs();
    // Released: decoded again from the disk cache at the new size.
    EXPECT_EQ(fetch(plainThumbUrl(), 0, "", "pk_ev1", -1).size(), QSize(160, 120));
    // Still one request: the release drops the picture from memory and leaves the file on the
    // disk.
    EXPECT_EQ(request_count(path), 1);

    // A file already in the cache folder is used without a download.
    ASSERT_TRUE(copy_file((folder_ + "/pk_ev1.jpg").c_str(), (folder_ + "/pk_ev2.jpg").c_str()));
    // The address has no picture behind it, so a good answer has to come from the copied file; the
    // count of 0 confirms it.
    EXPECT_EQ(fetch(sim().base_url() + "/never", 0, "", "pk_ev2", -1).size(), QSize(160, 120));
    EXPECT_EQ(request_count("/never"), 0);
}

TEST_F(ThumbTest, PlatformNamesStayInsideTheCacheFolder) {
    // Where "../outside" would lead if it were simply joined to the cache folder.
    const std::string escape = dir_.path() + "/outside";
    const std::string names[] = {"../outside", "a/../../outside", "..", "sub/dir\\x"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const QPixmap p = fetch(plainThumbUrl(), 0, "", name, -1);
        const std::string file = thumbs_->cachePath(name);
        // Two outcomes are accepted: the name is refused with an empty path and a null picture, or
        // it is turned into a usable file name.
        if (file.empty()) {
            EXPECT_TRUE(p.isNull());  // unusable as a file name: no file at all
            continue;
        }
        EXPECT_FALSE(p.isNull());
        // rfind from position 0 tests for a prefix. Together with the next check, that no further
        // slash follows, it shows that the file lies directly in the cache folder.
        EXPECT_EQ(file.rfind(folder_ + "/", 0), 0u);
        EXPECT_EQ(file.find('/', folder_.size() + 1), std::string::npos) << file;
        EXPECT_TRUE(file_exists(file.c_str()));
    }
    EXPECT_FALSE(file_exists((escape + ".jpg").c_str()));
    // No subfolder may appear either, as "sub/dir\x" would create if its slash were taken as a
    // separator.
    EXPECT_EQ(QDir(QString::fromStdString(folder_)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 0);
}

TEST_F(ThumbTest, DestroyedWithRequestsQueued) {
    // Different names keep the 20 requests from being answered by one download.
    for (int i = 0; i < 20; ++i) thumbs_->getThumb(plainThumbUrl(), 1, kThumbKey, "q" + std::to_string(i), 252);
    thumbs_.reset();  // drops the queued requests, waits for the running one
    const char* path = "/iot/media/thumb/thumb.jpg";
    // Counted after the manager is gone; a download still running somewhere would raise the number
    // during the 50 ms that follow.
    const int fetched = request_count(path);
    spin(50);
    EXPECT_EQ(request_count(path), fetched) << "no download after the manager is gone";
    EXPECT_LT(fetched, 20) << "queued requests are dropped";
}

}  // namespace
