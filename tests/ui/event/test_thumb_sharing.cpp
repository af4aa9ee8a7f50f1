// Picture caches that share a folder: two managers (as two copies of the
// program on one storage folder) fetching the same picture at the same time
// each end with the picture, whatever the other's download does, and leave
// one whole file and no temporary one. And the program's cache folder is
// never at the root of the file system.
#include <QDir>
#include <QImage>
#include <QPixmap>

#include <memory>

#include "common/utils/file_utils.h"
#include "data_test_env.h"
#include "orv/config/app_config.h"
#include "orv/ui/video/event/thumb_manager.h"
#include "signal_catcher.h"

using namespace data_test;

namespace {

const char* const kPicturePath = "/iot/media/thumb/thumb.jpg";

class SharedThumbFolder : public ::testing::Test {
protected:
    void SetUp() override {
        reset_sim();
        ASSERT_FALSE(HasFatalFailure());
        folder_ = dir_.path() + "/thumb";
    }

    std::string url(const char* who) const { return sim().base_url() + kPicturePath + "?who=" + who; }

    // The reply to one manager's request: `fault` ("" for the picture) after `delay_ms`.
    void scriptReply(const char* who, int delay_ms, const char* fault) {
        Json::Value s;
        s["method"] = "GET";
        s["path"] = kPicturePath;
        s["query"]["who"] = who;
        s["delay_ms"] = delay_ms;
        if (*fault)
            s["fault"] = fault;
        else
            s["pass"] = true;
        script(s);
    }

    QStringList leftovers() const {
        return QDir(QString::fromStdString(folder_)).entryList({"*.tmp"}, QDir::Files | QDir::Hidden);
    }

    TempDir dir_;
    std::string folder_;
};

// Both downloads start together (each opens its file at once) and are
// answered two seconds apart: the first answer is a broken body or the
// whole picture, the second is the picture. With one temporary name for
// both, the first download's end (its clean-up, or its rename) took the
// file the second was still writing, and the second one's picture was lost.
TEST_F(SharedThumbFolder, SimultaneousDownloadsOfOnePictureBothEndWithIt) {
    const struct {
        const char* name;
        const char* firstFault;
        bool firstGetsPicture;
    } cases[] = {
        {"first download breaks off", "close_mid_body", false},
        {"both downloads complete", "", true},
    };
    const std::string servedFile =
        parse(sim().request("GET", "/__sim/iot/media/thumb").body)["folder"].asString() + "/thumb.jpg";
    const std::string served = read_file(servedFile);
    const QImage reference(QString::fromStdString(servedFile), "JPG");
    ASSERT_FALSE(reference.isNull());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string("pk_shared_") + (*c.firstFault ? "broken" : "whole");
        scriptReply("first", 2000, c.firstFault);
        scriptReply("second", 4000, "");
        ThumbManager first(folder_), second(folder_);
        auto gotFirst = catch_signal(&first, &ThumbManager::onGetThumb);
        auto gotSecond = catch_signal(&second, &ThumbManager::onGetThumb);
        first.getThumb(url("first"), 0, "", name, -1);
        second.getThumb(url("second"), 0, "", name, -1);
        ASSERT_TRUE(gotFirst->wait(1, 60000));
        ASSERT_TRUE(gotSecond->wait(1, 60000));

        EXPECT_EQ(c.firstGetsPicture, !std::get<1>(gotFirst->last()).isNull());
        const QPixmap picture = std::get<1>(gotSecond->last());
        ASSERT_FALSE(picture.isNull()) << "the second download's picture was lost";
        EXPECT_EQ(picture.toImage().convertToFormat(QImage::Format_RGB32),
                  reference.convertToFormat(QImage::Format_RGB32));
        // One whole file on disk, the picture as served; nothing temporary.
        const std::string file = first.cachePath(name);
        EXPECT_EQ(read_file(file), served);
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
        EXPECT_EQ(2, request_count(kPicturePath)) << "each manager asked once";
        ASSERT_TRUE(sim().reset());
    }
}

// The program's cache folder follows the storage path; an empty one (a
// settings file that holds "") means the default folder in the app data
// folder, never "/thumb" at the root of the file system.
TEST(ThumbCacheFolder, EmptyStoragePathIsNotTheRootOfTheFileSystem) {
    app_config_t* cfg = app_config_t::instance();
    cfg->storage_path.clear();
    const std::string folder = ThumbManager::instance()->cacheFolder();
    EXPECT_NE("/thumb", folder);
    // The manager fixes its folder when first used: alone in its process
    // (as CTest runs it) that is here; after the page tests of a whole run
    // of this program, in the storage folder they gave the process.
    if (folder != cfg->data_dir() + "/data/thumb") {
        EXPECT_EQ(0u, folder.rfind(temp_base() + "/orv_store_", 0)) << folder;
    }
}

}  // namespace
