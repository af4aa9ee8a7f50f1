#include "orv/utils/app_utils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A temp folder and an environment variable pointing into it, both undone
// afterwards.
class AppUtils : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/orv_apputils_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
    }
    void TearDown() override {
        for (const auto& saved : env)
            if (saved.second.first)
                setenv(saved.first.c_str(), saved.second.second.c_str(), 1);
            else
                unsetenv(saved.first.c_str());
        fs::remove_all(root);
    }
    void set_env(const std::string& name, const std::string& value) {
        if (!env.count(name)) {
            const char* old = std::getenv(name.c_str());
            env[name] = {old != nullptr, old ? old : ""};
        }
        setenv(name.c_str(), value.c_str(), 1);
    }

    fs::path root;
    std::map<std::string, std::pair<bool, std::string>> env;
};

TEST_F(AppUtils, DataFolderIsMadeOnlyWhenAsked) {
    const fs::path data_home = root / "share" / "deeper";
    set_env("XDG_DATA_HOME", data_home.string());
    const std::string expected = (data_home / "orvdesk").string();

    EXPECT_EQ(get_app_data_dir(false), expected);
    EXPECT_FALSE(fs::exists(data_home));
    EXPECT_EQ(get_app_data_dir(true), expected);
    EXPECT_TRUE(fs::is_directory(expected));
    EXPECT_EQ(get_app_data_dir(true), expected);  // already there
}

TEST_F(AppUtils, AutoStartRoundTripThroughTheDesktopEntry) {
    set_env("XDG_CONFIG_HOME", (root / "config").string());
    const fs::path entry = root / "config" / "autostart" / "orvdesk.desktop";
    const std::string command = "\"/opt/orv desk/orvdesk\" -auto_start";

    EXPECT_FALSE(is_auto_start("orvdesk"));
    EXPECT_TRUE(set_auto_start("orvdesk", "", false));  // off for a missing entry
    EXPECT_TRUE(set_auto_start("orvdesk", command.c_str(), true));
    EXPECT_TRUE(is_auto_start("orvdesk"));
    EXPECT_FALSE(is_auto_start("other"));
    const std::string text = read_all(entry);
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << text;
    EXPECT_NE(text.find("\nExec=" + command + "\n"), std::string::npos) << text;

    EXPECT_TRUE(set_auto_start("orvdesk", nullptr, false));
    EXPECT_FALSE(is_auto_start("orvdesk"));
    EXPECT_FALSE(fs::exists(entry));

    // Refused requests, and a request whose result does not hold.
    EXPECT_FALSE(set_auto_start(nullptr, command.c_str(), true));
    EXPECT_FALSE(set_auto_start("orvdesk", nullptr, true));
    EXPECT_FALSE(set_auto_start("orvdesk", "", true));
    EXPECT_FALSE(is_auto_start(nullptr));
}

TEST_F(AppUtils, AutoStartCommandCannotAddKeysOrFieldCodes) {
    set_env("XDG_CONFIG_HOME", (root / "config").string());
    ASSERT_TRUE(set_auto_start("orvdesk", "\"/opt/100%/orvdesk\" -auto_start\nHidden=true", true));
    const std::string text = read_all(root / "config" / "autostart" / "orvdesk.desktop");
    EXPECT_EQ(text.find("\nHidden="), std::string::npos) << text;
    EXPECT_NE(text.find("Exec=\"/opt/100%%/orvdesk\" -auto_start\\nHidden=true\n"), std::string::npos) << text;
}

TEST_F(AppUtils, AutoStartWriteThatDoesNotLandIsReportedAsFailure) {
    set_env("XDG_CONFIG_HOME", (root / "config").string());
    fs::create_directories(root / "config");
    std::ofstream(root / "config" / "autostart") << "a file where the folder belongs";
    EXPECT_FALSE(set_auto_start("orvdesk", "\"/bin/true\" -auto_start", true));
    EXPECT_FALSE(is_auto_start("orvdesk"));
}

TEST(AppUtilsUrl, HostAndPortTexts) {
    struct row {
        const char* url;
        const char* host;
        const char* without_port;
    };
    const std::vector<row> rows = {
        {"https://api.example.com:8443/v1/list?x=1", "api.example.com", "https://api.example.com"},
        {"http://web.example.com/path", "web.example.com", "http://web.example.com/path"},
        {"web.example.com:80/a", "web.example.com", "web.example.com:80/a"},
        {"https://a.example.com/login?back=http://b.example.com:81/", "a.example.com",
         "https://a.example.com/login?back=http"},
        {"https://h.example.com", "h.example.com", "https://h.example.com"},
        {"", "", ""},
        {nullptr, "", ""},
    };
    for (const auto& r : rows) {
        const std::string label = r.url ? r.url : "(null)";
        EXPECT_EQ(get_url_host(r.url), r.host) << label;
        EXPECT_EQ(strip_url_port(r.url), r.without_port) << label;
    }
}

TEST(AppUtilsUrl, PageTitles) {
    const std::vector<std::pair<const char*, bool>> rows = {
        {"Console", true},      {"", true},
        {nullptr, false},       {"Error 404 Not Found", false},
        {"about:blank", false}, {"x about:blank y", false},
    };
    for (const auto& r : rows) EXPECT_EQ(is_valid_page_title(r.first), r.second) << (r.first ? r.first : "(null)");
}

TEST_F(AppUtils, ReadTextFileStopsAtTheFirstZeroByte) {
    const fs::path file = root / "text.css";
    {
        std::ofstream out(file, std::ios::binary);
        out << "body{}\n";
        out.put('\0');
        out << "ignored";
    }
    EXPECT_EQ(read_text_file(file.c_str()), "body{}\n");
    EXPECT_EQ(read_text_file((root / "missing").c_str()), "");
    EXPECT_EQ(read_text_file(nullptr), "");
}

// Stub programs record their arguments and working folder.
class RunAsAdmin : public AppUtils {
protected:
    fs::path make_stub(const std::string& name, const fs::path& out) {
        const fs::path stub = root / name;
        std::ofstream(stub) << "#!/bin/sh\n"
                               "{ pwd; for a in \"$@\"; do echo \"[$a]\"; done; } > \""
                            << out.string() << ".tmp\"\nmv \"" << out.string() << ".tmp\" \"" << out.string() << "\"\n";
        fs::permissions(stub, fs::perms::owner_all);
        return stub;
    }
    static std::string wait_for(const fs::path& out) {
        for (int i = 0; i < 500 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return read_all(out);
    }
};

TEST_F(RunAsAdmin, StartsTheProgramDetachedWithItsArgumentsAndFolder) {
    set_env("ORVDESK_RUN_AS_ADMIN", "");
    const fs::path out = root / "installer.out";
    const fs::path stub = make_stub("installer.sh", out);
    const fs::path work = root / "work";
    fs::create_directories(work);

    ASSERT_TRUE(run_as_admin(stub.c_str(), "/S \"two words\"", work.c_str(), 1));
    EXPECT_EQ(wait_for(out), work.string() + "\n[/S]\n[two words]\n");

    EXPECT_FALSE(run_as_admin(nullptr, "", nullptr, 1));
    EXPECT_FALSE(run_as_admin((root / "missing").c_str(), "", nullptr, 1));
}

TEST_F(RunAsAdmin, ElevationHelperFromTheSettingRunsTheProgram) {
    const fs::path out = root / "helper.out";
    const fs::path helper = make_stub("pkexec", out);
    set_env("ORVDESK_RUN_AS_ADMIN", helper.string());
    ASSERT_TRUE(run_as_admin("/opt/orvdesk/setup", "--quiet", root.c_str(), 1));
    EXPECT_EQ(wait_for(out), root.string() + "\n[/opt/orvdesk/setup]\n[--quiet]\n");
}

}  // namespace
