// The service over HTTPS: the library's own CA setting is what its requests
// verify against, and verification is never skipped.
#include <cstring>

#include "update_test_env.h"

namespace update_test {
namespace {

class UpdateTlsTest : public UpdateTest {
protected:
    void TearDown() override {
        UpdateTest::TearDown();
        update_set_https_ca_file("");
        tls_.stop();
    }
    orv_test::PlatformSim tls_;
};

TEST_F(UpdateTlsTest, QueryAndDownloadVerifyAgainstTheConfiguredCa) {
    ASSERT_TRUE(tls_.start({"--tls", "--modules", "update_service"})) << tls_.last_error();
    ASSERT_EQ(0, update_set_host(tls_.https_base_url().c_str()));
    void* h = make_handle();
    ASSERT_NE(nullptr, h);

    // Without the test CA the certificate cannot be trusted.
    update_set_https_ca_file("");
    EXPECT_EQ(4, query(h));

    ASSERT_EQ(0, update_set_https_ca_file(tls_.ca_file().c_str()));
    update_last_version_data_t lv;
    ASSERT_EQ(0, query(h, &lv));
    ASSERT_EQ(1, lv.has_new);
    EXPECT_EQ(0, std::strncmp(lv.down_url, "https://", 8)) << lv.down_url;

    ProgressRecorder rec;
    ASSERT_EQ(0, update_start_update(h, true, &ProgressRecorder::callback, &rec));
    ASSERT_TRUE(rec.wait_finished(20000));
    EXPECT_EQ(0, rec.all().back().err_no);
    char path[512];
    ASSERT_EQ(0, update_get_download_file(h, path, sizeof(path)));
    EXPECT_TRUE(exists(path));
}

}  // namespace
}  // namespace update_test
