// The zip helper: archives must open with Python's zipfile and the unzip
// tool, with and without a password; entry names, modes, levels and the
// folder's own files only (no links, no FIFOs).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "orv/zip/zip_helper.h"

namespace {

// Archives are built from a small log tree in a temporary folder and then judged by outside
// readers: python_listing() writes a short script and runs it to print what zipfile sees, and
// run() also calls unzip. The ZipFolder fixture makes a fresh tree for each of its tests and
// TempDir deletes it afterwards, together with the archives and scripts placed beside it. The last
// test needs no archive and checks the helper functions for names, paths, times and checksums
// directly.
struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/maint_zip_XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

// The stream is closed on return, so the text is on disk before an archive or a script run reads
// it.
void write_text(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// Error output is merged into the returned text so that a failing tool explains itself in the test
// message. If the command cannot be started, status is left untouched, so callers should preset it
// to a failing value.
std::string run(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    // This is the raw wait status, not the exit code: an exit code of 1 arrives as 256. Comparing
    // it with 0 is still a correct test for success.
    const int rc = ::pclose(p);
    if (status) *status = rc;
    return out;
}

// What Python's zipfile reads: "name|flag_bits&1|compress_type|content" per
// entry, sorted by name, after testzip() found every CRC right.
std::string python_listing(const std::string& archive, const char* password) {
    const std::string script =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "pwd = sys.argv[2].encode() if len(sys.argv) > 2 else None\n"
        "if pwd: z.setpassword(pwd)\n"
        "bad = z.testzip()\n"
        "print('bad', bad)\n"
        "for i in sorted(z.infolist(), key=lambda i: i.filename):\n"
        "    print('%s|%d|%d|%s' % (i.filename, i.flag_bits & 1, i.compress_type, z.read(i).decode()))\n";
    // The script lies beside the archive, outside the log folder, so it does not turn up in a
    // later archive of that folder.
    const std::string path = archive + ".py";
    write_text(path, script);
    // The quotes keep a password with a space, such as "s3cret pw", as one argument. A password or
    // path containing a single quote would break the command.
    return run("python3 '" + path + "' '" + archive + "'" + (password ? std::string(" '") + password + "'" : ""));
}

class ZipFolder : public ::testing::Test {
protected:
    void SetUp() override {
        logs = dir.path + "/log";
        // Neither "log" nor "sub" exists yet, so one call has to create both levels.
        ASSERT_TRUE(zip_make_folders((logs + "/sub").c_str()));
        write_text(logs + "/a.log", "first log line\n");
        write_text(logs + "/sub/b.log", std::string(3000, 'b'));
    }
    TempDir dir;
    std::string logs;
};

TEST_F(ZipFolder, OpensWithPythonAndUnzipWithAndWithoutPassword) {
    struct Case {
        const char* password;
        int level;
        int method;  // 0 stored, 8 deflated
    };
    // All four cases write the same out.zip, so create mode must replace the previous archive;
    // leftover entries would show up in the listing. Level 0 has to give method 0 and level 9
    // method 8.
    for (const Case& c : {Case{nullptr, 9, 8}, Case{"s3cret pw", 9, 8}, Case{"s3cret pw", 0, 0}, Case{nullptr, 0, 0}}) {
        SCOPED_TRACE(std::string(c.password ? c.password : "(none)") + " level " + std::to_string(c.level));
        const std::string archive = dir.path + "/out.zip";
        ASSERT_EQ(
            0, zip_compress_folder(archive.c_str(), logs.c_str(), logs.c_str(), c.password, c.level, ZIP_MODE_CREATE));
        const int enc = c.password ? 1 : 0;
        std::ostringstream want;
        // The blank line after a.log comes from the text's own newline followed by the one print
        // adds. The folder entry "sub/" has no content but still carries the encryption flag and
        // the method. The root folder has no entry, because base and folder are the same.
        want << "bad None\n"
             << "a.log|" << enc << "|" << c.method << "|first log line\n\n"
             << "sub/|" << enc << "|" << c.method << "|\n"
             << "sub/b.log|" << enc << "|" << c.method << "|" << std::string(3000, 'b') << "\n";
        EXPECT_EQ(want.str(), python_listing(archive, c.password));

        int rc = -1;
        const std::string pw = c.password ? std::string(" -P '") + c.password + "'" : std::string();
        const std::string out = run("unzip -t" + pw + " '" + archive + "'", &rc);
        EXPECT_EQ(0, rc) << out;
        EXPECT_NE(std::string::npos, out.find("No errors detected")) << out;
        if (c.password) {
            run("unzip -t -P wrong '" + archive + "'", &rc);
            EXPECT_NE(0, rc) << "a wrong password was accepted";
        }
    }
}

TEST_F(ZipFolder, ParentBaseKeepsTheFolderNameAndLinksAndFifosStayOut) {
    write_text(dir.path + "/outside.txt", "not for upload");
    ASSERT_EQ(0, ::symlink((dir.path + "/outside.txt").c_str(), (logs + "/linked.log").c_str()));
    // This link points at the parent of the log folder, so following it would lead back into the
    // same tree and to the archive being written.
    ASSERT_EQ(0, ::symlink(dir.path.c_str(), (logs + "/linked_dir").c_str()));
    // Opening a FIFO for reading waits until a writer appears, so trying to archive this one would
    // hang the test.
    ASSERT_EQ(0, ::mkfifo((logs + "/sub/pipe.log").c_str(), 0600));
    const std::string archive = dir.path + "/parent.zip";
    ASSERT_EQ(0, zip_compress_folder(archive.c_str(), logs.c_str(), dir.path.c_str(), nullptr, 5, ZIP_MODE_CREATE));
    const std::string listing = python_listing(archive, nullptr);
    // With the parent as base every name starts with "log/", and the folder itself gets an entry.
    EXPECT_EQ("bad None\nlog/|0|8|\nlog/a.log|0|8|first log line\n\nlog/sub/|0|8|\nlog/sub/b.log|0|8|" +
                  std::string(3000, 'b') + "\n",
              listing);
}

TEST_F(ZipFolder, ArgumentsModesAndArchiveNames) {
    // No "." anywhere: ".zip" is added; a "." in a folder name counts.
    EXPECT_EQ(0, zip_compress_folder((dir.path + "/plain").c_str(), logs.c_str(), nullptr, nullptr, 1, 1));
    EXPECT_EQ(0, ::access((dir.path + "/plain.zip").c_str(), F_OK));
    std::string p;
    EXPECT_TRUE(zip_archive_path("/tmp/a.b/archive", &p));
    EXPECT_EQ("/tmp/a.b/archive", p);
    EXPECT_FALSE(zip_archive_path(std::string(300, 'x').c_str(), &p));

    const std::string archive = dir.path + "/m.zip";
    EXPECT_EQ(ZIP_ERR_PARAM, zip_compress_folder(archive.c_str(), logs.c_str(), nullptr, nullptr, 1, 3));
    EXPECT_EQ(ZIP_ERR_PARAM, zip_compress_folder(nullptr, logs.c_str(), nullptr, nullptr, 1, 1));
    EXPECT_EQ(ZIP_ERR_PARAM, zip_compress_folder(archive.c_str(), nullptr, nullptr, nullptr, 1, 1));
    // Append on a missing archive creates it; mode 0 on an existing one is refused.
    EXPECT_EQ(0, zip_compress_file(archive.c_str(), (logs + "/a.log").c_str(), nullptr, 12, ZIP_MODE_APPEND));
    EXPECT_EQ(ZIP_ERR_PARAM, zip_compress_file(archive.c_str(), (logs + "/a.log").c_str(), nullptr, 1, 0));
    // The second append must keep the first entry. Files added singly are stored under their bare
    // names, so this one is b.log and not sub/b.log. The level of 12 used for the first file still
    // ends up as method 8.
    EXPECT_EQ(0, zip_compress_file(archive.c_str(), (logs + "/sub/b.log").c_str(), nullptr, 1, ZIP_MODE_APPEND));
    EXPECT_EQ("bad None\na.log|0|8|first log line\n\nb.log|0|8|" + std::string(3000, 'b') + "\n",
              python_listing(archive, nullptr));
    // A base that is not a prefix of the folder.
    EXPECT_EQ(ZIP_ERR_PARAM, zip_compress_folder(archive.c_str(), logs.c_str(), "/elsewhere", nullptr, 1, 1));
    // A folder that cannot be listed.
    EXPECT_EQ(ZIP_ERR_FILE,
              zip_compress_folder(archive.c_str(), (dir.path + "/missing").c_str(), nullptr, nullptr, 1, 1));

    // A list: empty is refused, missing files are skipped.
    EXPECT_EQ(ZIP_ERR_PARAM, zip_compress_files(archive.c_str(), {}, nullptr, nullptr, 1, 1));
    // Skipping every file is still a success and replaces the two-entry archive with a valid empty
    // one, as the next listing shows.
    EXPECT_EQ(0,
              zip_compress_files(archive.c_str(), {dir.path + "/none1", dir.path + "/none2"}, nullptr, nullptr, 1, 1));
    EXPECT_EQ("bad None\n", python_listing(archive, nullptr));
    EXPECT_EQ(0, zip_compress_files(archive.c_str(), {logs + "/a.log", logs + "/sub/b.log", dir.path + "/none"},
                                    logs.c_str(), "pw", 6, 1));
    EXPECT_EQ("bad None\na.log|1|8|first log line\n\nsub/b.log|1|8|" + std::string(3000, 'b') + "\n",
              python_listing(archive, "pw"));
}

TEST_F(ZipFolder, WideEntryPointsTakeUtf8Names) {
    write_text(logs + "/\xe6\x97\xa5\xe5\xbf\x97.log", "zh");
    // Widening char by char is right only for ASCII, which this temporary path is. The Chinese
    // file name is not converted here but found by the folder walk.
    const std::wstring wlogs(logs.begin(), logs.end());
    const std::wstring warchive = wlogs + L"/../wide.zip";
    ASSERT_EQ(0, zip_compress_folder_w(warchive.c_str(), wlogs.c_str(), wlogs.c_str(), L"pw", 9, 1));
    const std::string listing = python_listing(dir.path + "/wide.zip", "pw");
    // zipfile falls back to cp437 for names not marked as UTF-8, so getting the same bytes back
    // shows that the entry was marked.
    EXPECT_NE(std::string::npos, listing.find("\xe6\x97\xa5\xe5\xbf\x97.log|1|8|zh")) << listing;
    // A lone surrogate has no UTF-8 form, so the conversion of the archive name has to fail.
    const wchar_t bad[] = {L'a', static_cast<wchar_t>(0xD800), 0};
    EXPECT_EQ(-1, zip_compress_file_w(bad, wlogs.c_str(), nullptr, 1, 1));
}

TEST(ZipHelpers, EntryNamesJoinAndFileTimes) {
    struct Case {
        const char* path;
        bool folder;
        const char* base;
        int ret;
        const char* name;
    };
    // The base and the separator after it are cut off, and folders gain a closing slash:
    // "/x/log/sub" under "/x/log" gives "sub/". Without a base just the last component stays.
    for (const Case& c :
         {Case{"/x/log/a.log", false, "/x/log", 0, "a.log"}, Case{"/x/log/sub", true, "/x/log", 0, "sub/"},
          Case{"/x/log/sub/b.log", false, "/x", 0, "log/sub/b.log"}, Case{"/x/log/a.log", false, nullptr, 0, "a.log"},
          Case{"/x/log/sub", true, nullptr, 0, "sub/"}, Case{"/x/log/a.log", false, "/y", ZIP_ERR_PARAM, ""}}) {
        std::string name;
        EXPECT_EQ(c.ret, zip_entry_name(c.path, c.folder, c.base, &name)) << c.path;
        if (c.ret == 0) {
            EXPECT_EQ(c.name, name) << c.path;
        }
    }
    std::string joined;
    EXPECT_TRUE(zip_join_path("/a", "b", &joined));
    EXPECT_EQ("/a/b", joined);
    EXPECT_TRUE(zip_join_path("/a/", "b", &joined));
    EXPECT_EQ("/a/b", joined);
    // 258 characters, the added slash and 2 more make 261, which is over the path limit.
    EXPECT_FALSE(zip_join_path(std::string(258, 'a').c_str(), "bc", &joined));

    TempDir dir;
    const std::string f = dir.path + "/t.txt";
    write_text(f, "x");
    // 2023-11-14 22:13:20 local time as MS-DOS date and time.
    const uint32_t dos = ((2023u - 1980u) << 25) | (11u << 21) | (14u << 16) | (22u << 11) | (13u << 5) | 10u;
    ASSERT_TRUE(zip_set_file_time(f.c_str(), dos));
    uint32_t back = 0;
    ASSERT_TRUE(zip_file_time(f.c_str(), false, &back));
    EXPECT_EQ(dos, back);
    uint32_t crc = 0;
    ASSERT_TRUE(zip_file_crc(f.c_str(), &crc));
    EXPECT_EQ(0x8CDC1683u, crc);  // CRC-32 of "x"
    EXPECT_FALSE(zip_is_large_file(f.c_str()));
    EXPECT_TRUE(zip_is_folder(dir.path.c_str()));
    // Three missing levels are created in one call.
    EXPECT_TRUE(zip_make_folders((dir.path + "/p/q/r").c_str()));
    EXPECT_TRUE(zip_is_folder((dir.path + "/p/q/r").c_str()));
}

}  // namespace
