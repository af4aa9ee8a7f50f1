// Paths, files and folders, on a scratch folder per test.
#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/utils/file_utils.h"
#include "utils_test_util.h"

using utils_test::get_file;
using utils_test::put_file;
using utils_test::shell;
using utils_test::temp_dir;

namespace {

struct walk_log {
    std::vector<std::pair<std::string, bool>> entries;
    std::string stop_at;  // entry path at which the callback answers false
};

bool record(const char* path, bool folder, void* user) {
    auto* log = static_cast<walk_log*>(user);
    log->entries.emplace_back(path, folder);
    return log->stop_at != path;
}

size_t index_of(const walk_log& log, const std::string& path) {
    for (size_t i = 0; i < log.entries.size(); ++i)
        if (log.entries[i].first == path) return i;
    return std::string::npos;
}

bool is_link(const std::string& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

ino_t inode_of(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// b/t/{Makefile,.hidden}, b/t/sub/{f1,f2}, b/t/sub/deep/f3, and b/t/link
// pointing at b/outside (which holds "secret").
void make_tree_with_outside_link(const std::string& b) {
    ASSERT_TRUE(make_dirs((b + "/t/sub/deep/").c_str()));
    put_file(b + "/t/Makefile", "m");  // no dot in the name
    put_file(b + "/t/.hidden", "h");
    put_file(b + "/t/sub/f1", "1");
    put_file(b + "/t/sub/f2", "2");
    put_file(b + "/t/sub/deep/f3", "3");
    ASSERT_TRUE(make_dirs((b + "/outside/").c_str()));
    put_file(b + "/outside/secret", "s");
    ASSERT_EQ(::symlink((b + "/outside").c_str(), (b + "/t/link").c_str()), 0);
}

}  // namespace

TEST(PathText, Parts) {
    struct {
        const char *path, *name, *parent, *ext;
    } cases[] = {
        {"a/b/c.txt", "c.txt", "a/b", "txt"},
        {"a\\b\\c.txt", "c.txt", "a\\b", "txt"},
        {"a\\b/c", "c", "a\\b", "a\\b/c"},  // "/" wins over "\"
        {"a/b\\c", "b\\c", "a", "a/b\\c"},
        {"name", "name", "name", "name"},
        {"dir.d/file", "file", "dir.d", "d/file"},  // the last "." anywhere
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(get_file_name(c.path), c.name) << c.path;
        EXPECT_EQ(get_parent_dir(c.path), c.parent) << c.path;
        EXPECT_EQ(get_file_extension(c.path), c.ext) << c.path;
    }
    EXPECT_EQ(replace_extension("a/b.txt", ".log"), "a/b.log");
    EXPECT_EQ(replace_extension("name", ".log"), "name.log");
    EXPECT_EQ(get_file_name(static_cast<const char*>(nullptr)), "");
    EXPECT_EQ(replace_extension(nullptr, ".x"), "");
}

TEST(ProgramPaths, ExecutableAndDataFolder) {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf));
    ASSERT_GT(n, 0);
    const std::string exe(buf, size_t(n));
    EXPECT_EQ(get_module_path(), exe);
    EXPECT_EQ(get_module_dir(), exe.substr(0, exe.rfind('/')));
    EXPECT_EQ(get_module_dir_with_slash(), get_module_dir() + "/");
    EXPECT_EQ(get_module_name(), exe.substr(exe.rfind('/') + 1));

    const char* old_xdg = std::getenv("XDG_DATA_HOME");
    const std::string saved_xdg = old_xdg ? old_xdg : "";
    const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("XDG_DATA_HOME", "/srv/data", 1);
    EXPECT_EQ(get_appdata_dir(), "/srv/data");
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(get_appdata_dir(), "/home/someone/.local/share");
    ::setenv("HOME", saved_home.c_str(), 1);
    if (old_xdg) ::setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
}

TEST(Folders, MakeDirs) {
    temp_dir dir;
    const std::string base = dir.path();
    EXPECT_TRUE(make_dirs((base + "/a/b/c/").c_str()));
    EXPECT_TRUE(is_dir((base + "/a/b/c").c_str()));
    EXPECT_FALSE(make_dirs((base + "/a/b/c/").c_str()));  // the last folder existed already
    EXPECT_TRUE(make_dirs((base + "/x/y/file.txt").c_str()));
    EXPECT_TRUE(is_dir((base + "/x/y").c_str()));
    EXPECT_FALSE(file_exists((base + "/x/y/file.txt").c_str()));  // a last part without "/" is not made
    EXPECT_TRUE(make_dirs("/"));
    EXPECT_FALSE(make_dirs(""));
    EXPECT_FALSE(make_dirs(nullptr));
    const std::string long_path = base + "/" + std::string(260 - base.size(), 'n');
    ASSERT_EQ(long_path.size(), 261u);
    EXPECT_FALSE(make_dirs(long_path.c_str()));
    EXPECT_TRUE(make_dir((base + "/one").c_str()));
    EXPECT_FALSE(make_dir((base + "/one").c_str()));
    EXPECT_FALSE(make_dir((base + "/none/two").c_str()));
}

TEST(Folders, WalkOrderStopAndLinks) {
    temp_dir dir;
    const std::string b = dir.path();
    ASSERT_NO_FATAL_FAILURE(make_tree_with_outside_link(b));

    walk_log log;
    ASSERT_TRUE(walk_dir((b + "/t").c_str(), record, &log));
    EXPECT_EQ(log.entries.size(), 7u);
    for (const char* name : {"/t/Makefile", "/t/.hidden", "/t/sub/f1", "/t/sub/deep/f3"})
        EXPECT_NE(index_of(log, b + name), std::string::npos) << name;
    EXPECT_LT(index_of(log, b + "/t/sub"), index_of(log, b + "/t/sub/f1"));
    EXPECT_LT(index_of(log, b + "/t/sub/deep"), index_of(log, b + "/t/sub/deep/f3"));
    // The link to a folder outside is neither reported nor walked into.
    EXPECT_EQ(index_of(log, b + "/t/link"), std::string::npos);
    EXPECT_EQ(index_of(log, b + "/t/link/secret"), std::string::npos);

    // A false answer ends the listing of that folder only.
    walk_log first;
    ASSERT_TRUE(walk_dir((b + "/t/sub").c_str(), record, &first));
    walk_log stopped;
    stopped.stop_at = first.entries[0].first;
    ASSERT_TRUE(walk_dir((b + "/t").c_str(), record, &stopped));
    // Whichever entry of "sub" comes first, the rest of "sub" (three entries)
    // is skipped and the parent goes on.
    EXPECT_EQ(stopped.entries.size(), 4u);
    EXPECT_NE(index_of(stopped, first.entries[0].first), std::string::npos);
    EXPECT_NE(index_of(stopped, b + "/t/.hidden"), std::string::npos);
    EXPECT_NE(index_of(stopped, b + "/t/Makefile"), std::string::npos);

    walk_log none;
    EXPECT_FALSE(walk_dir((b + "/missing").c_str(), record, &none));
    EXPECT_FALSE(walk_dir((b + "/t/Makefile").c_str(), record, &none));
    EXPECT_FALSE(walk_dir(b.c_str(), nullptr, &none));
}

// A log folder may hold anything another program put there: a link to a
// file outside would put that file into an uploaded archive, and a FIFO
// would block the reader for good. Only regular files and folders are listed.
TEST(Folders, WalkListsOnlyRegularFilesAndFolders) {
    temp_dir dir;
    const std::string b = dir.path();
    ASSERT_TRUE(make_dirs((b + "/logs/sub/").c_str()));
    ASSERT_TRUE(make_dirs((b + "/outside/").c_str()));
    put_file(b + "/outside/secret.txt", "s");
    put_file(b + "/logs/a.log", "a");
    put_file(b + "/logs/sub/b.log", "b");
    ASSERT_EQ(::symlink((b + "/outside/secret.txt").c_str(), (b + "/logs/linked.log").c_str()), 0);
    ASSERT_EQ(::symlink("../../outside/secret.txt", (b + "/logs/sub/relative.log").c_str()), 0);
    ASSERT_EQ(::symlink((b + "/outside").c_str(), (b + "/logs/folder_link").c_str()), 0);
    ASSERT_EQ(::symlink((b + "/nowhere").c_str(), (b + "/logs/dangling.log").c_str()), 0);
    ASSERT_EQ(::mkfifo((b + "/logs/pipe.log").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((b + "/logs/sub/pipe2").c_str(), 0600), 0);

    walk_log log;
    ASSERT_TRUE(walk_dir((b + "/logs").c_str(), record, &log));
    std::vector<std::pair<std::string, bool>> got = log.entries;
    std::sort(got.begin(), got.end());
    const std::vector<std::pair<std::string, bool>> want = {
        {b + "/logs/a.log", false},
        {b + "/logs/sub", true},
        {b + "/logs/sub/b.log", false},
    };
    EXPECT_EQ(got, want);

    // The tree copy takes the regular files and recreates the links as links;
    // it neither opens the FIFO (which would block) nor copies a link's target.
    EXPECT_TRUE(copy_dir((b + "/logs").c_str(), (b + "/copy").c_str()));
    EXPECT_EQ(get_file(b + "/copy/sub/b.log"), "b");
    EXPECT_TRUE(is_link(b + "/copy/linked.log"));
    EXPECT_TRUE(is_link(b + "/copy/folder_link"));
    EXPECT_FALSE(file_exists((b + "/copy/pipe.log").c_str()));
}

TEST(Folders, RemoveDirKeepsLinkTargets) {
    temp_dir dir;
    const std::string b = dir.path();
    ASSERT_NO_FATAL_FAILURE(make_tree_with_outside_link(b));
    ASSERT_EQ(::symlink((b + "/outside").c_str(), (b + "/t/sub/to_outside").c_str()), 0);
    ASSERT_EQ(::symlink((b + "/nowhere").c_str(), (b + "/t/dangling").c_str()), 0);

    EXPECT_FALSE(remove_dir((b + "/t/Makefile").c_str()));  // a file is not a folder
    EXPECT_TRUE(file_exists((b + "/t/Makefile").c_str()));
    EXPECT_FALSE(remove_dir((b + "/t/link").c_str()));  // nor is a link to one
    EXPECT_TRUE(file_exists((b + "/outside/secret").c_str()));
    EXPECT_FALSE(remove_dir((b + "/t/link/").c_str()));  // a separator behind it changes nothing
    EXPECT_TRUE(file_exists((b + "/outside/secret").c_str()));

    EXPECT_TRUE(remove_dir((b + "/t").c_str()));
    EXPECT_FALSE(file_exists((b + "/t").c_str()));
    EXPECT_EQ(get_file(b + "/outside/secret"), "s");
    EXPECT_FALSE(remove_dir((b + "/t").c_str()));

    put_file(b + "/plain", "p");
    EXPECT_TRUE(remove_path((b + "/plain").c_str(), false));
    EXPECT_TRUE(remove_path((b + "/outside").c_str(), true));
    EXPECT_FALSE(file_exists((b + "/outside").c_str()));
}

// A folder swapped for a link to another folder while it is being removed:
// the removal goes on in the folder it opened and never reaches through the
// link. The swap comes as soon as the first entry has gone (told by
// inotify), in the middle of a removal of thousands of entries; a round in
// which the removal ended first does not count, and some round must.
TEST(Folders, RemoveDirNeverFollowsAFolderSwappedForALink) {
    temp_dir dir;
    const std::string b = dir.path();
    constexpr int kFiles = 5000;
    std::vector<std::string> names;
    for (int i = 0; i < kFiles; ++i) names.push_back("f" + std::to_string(i));
    const std::string outside = b + "/outside";
    const std::string folder = b + "/t";
    const std::string aside = b + "/aside";
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    for (const std::string& n : names) ASSERT_NO_FATAL_FAILURE(put_file(outside + "/" + n, "keep"));
    int swapped_rounds = 0;
    for (int round = 0; round < 20 && swapped_rounds < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        for (const std::string& n : names) ASSERT_NO_FATAL_FAILURE(put_file(folder + "/" + n, "go"));
        const int events = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(events, 0);
        ASSERT_GE(::inotify_add_watch(events, folder.c_str(), IN_DELETE), 0);
        bool swapped = false;
        std::thread swapper([&]() {
            struct pollfd p = {events, POLLIN, 0};
            if (::poll(&p, 1, 60000) != 1) return;
            if (::rename(folder.c_str(), aside.c_str()) != 0) return;  // the removal was done
            swapped = ::symlink(outside.c_str(), folder.c_str()) == 0;
        });
        const bool removed = remove_dir(folder.c_str());
        swapper.join();
        ::close(events);
        int kept = 0;
        for (const std::string& n : names) kept += file_exists((outside + "/" + n).c_str()) ? 1 : 0;
        ASSERT_EQ(kept, kFiles);
        if (swapped) {
            ++swapped_rounds;
            EXPECT_FALSE(removed);
            EXPECT_TRUE(is_link(folder));
            // What was opened has been emptied all the same.
            EXPECT_EQ(shell("ls -A '" + aside + "'"), "");
            ASSERT_EQ(::unlink(folder.c_str()), 0);
            ASSERT_EQ(::rmdir(aside.c_str()), 0);
        } else {
            EXPECT_TRUE(removed);
        }
    }
    EXPECT_GT(swapped_rounds, 0) << "the folder was never swapped while it was being removed";
}

TEST(Folders, CopyDirThreeLevels) {
    temp_dir dir;
    const std::string b = dir.path();
    ASSERT_TRUE(make_dirs((b + "/src/l1/l2/l3/").c_str()));
    put_file(b + "/src/top", "top");
    put_file(b + "/src/l1/one", std::string(5000, 'x'));
    put_file(b + "/src/l1/l2/two", "two");
    put_file(b + "/src/l1/l2/l3/three", std::string("\0\1\2", 3));
    ASSERT_TRUE(make_dirs((b + "/src/empty/").c_str()));
    ASSERT_EQ(::symlink("../top", (b + "/src/l1/rel_link").c_str()), 0);

    EXPECT_TRUE(copy_dir((b + "/src").c_str(), (b + "/new/dst").c_str()));
    EXPECT_EQ(shell("diff -r --no-dereference '" + b + "/src' '" + b + "/new/dst' && echo same"), "same\n");
    EXPECT_TRUE(is_link(b + "/new/dst/l1/rel_link"));

    EXPECT_FALSE(copy_dir((b + "/missing").c_str(), (b + "/x").c_str()));
    EXPECT_FALSE(copy_dir((b + "/src/top").c_str(), (b + "/x").c_str()));
    EXPECT_FALSE(file_exists((b + "/x").c_str()));
}

TEST(Files, CopyFile) {
    temp_dir dir;
    const std::string b = dir.path();
    std::string data;
    for (int i = 0; i < 10000; ++i) data.push_back(static_cast<char>(i * 13));
    put_file(b + "/src", data);
    EXPECT_TRUE(copy_file((b + "/src").c_str(), (b + "/dst").c_str()));
    EXPECT_EQ(get_file(b + "/dst"), data);

    put_file(b + "/target", "old");
    EXPECT_FALSE(copy_file((b + "/missing").c_str(), (b + "/target").c_str()));
    EXPECT_EQ(get_file(b + "/target"), "old");  // not emptied
    EXPECT_FALSE(copy_file((b + "/missing").c_str(), (b + "/never").c_str()));
    EXPECT_FALSE(file_exists((b + "/never").c_str()));

    EXPECT_FALSE(copy_file((b + "/src").c_str(), (b + "/src").c_str()));
    EXPECT_FALSE(copy_file((b + "/src").c_str(), (b + "/./src").c_str()));  // same file, other spelling
    EXPECT_EQ(get_file(b + "/src"), data);
    EXPECT_FALSE(copy_file(b.c_str(), (b + "/from_dir").c_str()));
    EXPECT_FALSE(file_exists((b + "/from_dir").c_str()));
    // A full disk is a failure, not a copy.
    EXPECT_FALSE(copy_file((b + "/src").c_str(), "/dev/full"));
}

TEST(Files, MoveFileReplacesAtomically) {
    temp_dir dir;
    const std::string b = dir.path();
    put_file(b + "/new", "new content");
    put_file(b + "/cfg", "old content");
    const ino_t new_inode = inode_of(b + "/new");
    EXPECT_TRUE(move_file((b + "/new").c_str(), (b + "/cfg").c_str()));
    EXPECT_EQ(get_file(b + "/cfg"), "new content");
    EXPECT_EQ(inode_of(b + "/cfg"), new_inode);  // renamed over, not copied
    EXPECT_FALSE(file_exists((b + "/new").c_str()));

    EXPECT_TRUE(move_file((b + "/cfg").c_str(), (b + "/cfg").c_str()));
    EXPECT_EQ(get_file(b + "/cfg"), "new content");

    // A failed move leaves the old target in place.
    put_file(b + "/other", "x");
    ASSERT_TRUE(make_dirs((b + "/busy/").c_str()));
    put_file(b + "/busy/inside", "i");
    EXPECT_FALSE(move_file((b + "/other").c_str(), (b + "/busy").c_str()));
    EXPECT_EQ(get_file(b + "/busy/inside"), "i");
    EXPECT_EQ(get_file(b + "/other"), "x");
    EXPECT_FALSE(move_file((b + "/missing").c_str(), (b + "/cfg").c_str()));
    EXPECT_EQ(get_file(b + "/cfg"), "new content");
    EXPECT_FALSE(move_file(nullptr, (b + "/cfg").c_str()));
}

TEST(Files, ReadAndWrite) {
    temp_dir dir;
    const std::string b = dir.path();
    put_file(b + "/empty", "");
    char* data = nullptr;
    int len = -1;
    ASSERT_TRUE(read_file((b + "/empty").c_str(), &data, &len, "rb"));
    EXPECT_EQ(len, 0);
    EXPECT_EQ(data[0], 0);
    delete[] data;

    const std::string bytes("ab\0cd", 5);
    ASSERT_TRUE(write_file((b + "/f").c_str(), bytes.data(), 5, "wb"));
    ASSERT_TRUE(read_file((b + "/f").c_str(), &data, &len, "rb"));
    EXPECT_EQ(std::string(data, size_t(len)), bytes);
    EXPECT_EQ(data[5], 0);
    delete[] data;
    EXPECT_FALSE(read_file((b + "/missing").c_str(), &data, &len, "rb"));
    EXPECT_EQ(get_file_size((b + "/f").c_str()), 5);
    EXPECT_EQ(get_file_size((b + "/missing").c_str()), 0);
    EXPECT_EQ(get_file_size(b.c_str()), 0);

    char buf[5];
    int cap = 5;
    EXPECT_TRUE(read_file_into((b + "/f").c_str(), buf, &cap, "rb"));
    EXPECT_EQ(cap, 5);
    cap = 4;
    EXPECT_FALSE(read_file_into((b + "/f").c_str(), buf, &cap, "rb"));

    EXPECT_TRUE(write_file((b + "/f").c_str(), "xy", 2, "ab"));  // the mode goes through as given
    EXPECT_EQ(get_file(b + "/f"), bytes + "xy");
    EXPECT_TRUE(write_file((b + "/zero").c_str(), "", 0, "wb"));
    EXPECT_FALSE(write_file((b + "/neg").c_str(), "x", -1, "wb"));
    EXPECT_FALSE(write_file(nullptr, "x", 1, "wb"));
    EXPECT_FALSE(write_file((b + "/nodir/f").c_str(), "x", 1, "wb"));
    EXPECT_FALSE(write_file("/dev/full", "x", 1, "wb"));  // lost in the buffer unless close is checked
    EXPECT_FALSE(file_exists((b + "/neg").c_str()));
}

// The save pattern of the callers: write a temporary, then move it over the
// file. A write that fails part-way (here: the file size limit) must be seen
// as a failure, so the good file is never replaced by a truncated one.
TEST(Files, FailedTempWriteNeverReplacesTheFile) {
    temp_dir dir;
    const std::string path = dir / "config.json";
    const std::string good = "{\"good\":true}";
    put_file(path, good);
    const std::string big(256 * 1024, 'x');

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        const std::string tmp = path + ".tmp";
        const bool written = write_file(tmp.c_str(), big.data(), int(big.size()), "wb");
        if (written) move_file(tmp.c_str(), path.c_str());
        ::_exit(written ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(get_file(path), good);
}

TEST(Files, NonAsciiNamesUnderCLocale) {
    std::setlocale(LC_ALL, "C");
    temp_dir dir;
    const std::string folder = dir / "名字/données/";
    ASSERT_TRUE(make_dirs(folder.c_str()));
    const std::string file = folder + "файл.txt";
    ASSERT_TRUE(write_file(file.c_str(), "ok", 2, "wb"));
    EXPECT_TRUE(file_exists(file.c_str()));
    EXPECT_EQ(get_file_name(file), "файл.txt");
    walk_log log;
    ASSERT_TRUE(walk_dir((dir / "名字").c_str(), record, &log));
    ASSERT_EQ(log.entries.size(), 2u);
    EXPECT_EQ(log.entries[1].first, file);
}
