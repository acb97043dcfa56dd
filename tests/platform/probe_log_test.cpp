// The log probe of the system's own implementation (os_win.cpp, os_posix.cpp),
// against real files: an empty log goes, one with entries stays, and what is
// deleted is the file that was looked at. On Windows also both ways of
// deleting through a handle, and a log that another program holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform.h"

#ifdef _WIN32
#include "os_win.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
const char kSep = '\\';
std::string temp_root() {
    char temp[MAX_PATH + 1];
    DWORD n = GetTempPathA(sizeof temp, temp);
    if (n == 0 || n > MAX_PATH) throw std::runtime_error("GetTempPathA");
    return std::string(temp, n) + "qh-probe-" + std::to_string(GetCurrentProcessId());
}
void make_dir(const std::string& path) { CreateDirectoryA(path.c_str(), nullptr); }
void remove_dir(const std::string& path) { RemoveDirectoryA(path.c_str()); }
#else
const char kSep = '/';
std::string temp_root() { return "/tmp/qh-probe-" + std::to_string(getpid()); }
void make_dir(const std::string& path) { mkdir(path.c_str(), 0755); }
void remove_dir(const std::string& path) { rmdir(path.c_str()); }
#endif

bool exists(const std::string& path) {
    long long size;
    int is_directory;
    return os_file_status(path.c_str(), &size, &is_directory) == 0;
}

std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

void write(const std::string& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

class Probe : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = temp_root();
        make_dir(dir_);
    }
    void TearDown() override {
        for (const char* name : {"log.txt", "other.txt"}) os_delete(path(name).c_str());
        remove_dir(path("sub"));
        remove_dir(dir_);
    }
    std::string path(const std::string& name) const { return dir_ + kSep + name; }
    std::string dir_;
};

TEST_F(Probe, DeletesAnEmptyOrNewLogAndKeepsOneWithEntries) {
    const struct {
        const char* name;
        bool exists;
        std::string content;
        bool kept;
    } cases[] = {
        {"not there yet", false, "", false},
        {"empty", true, "", false},
        {"with entries", true, "quenderbal_helper: Done\r\n\r\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.exists) write(path("log.txt"), c.content);
        EXPECT_EQ(os_probe_log(path("log.txt").c_str()), 0ul);
        EXPECT_EQ(exists(path("log.txt")), c.kept);
        if (c.kept) EXPECT_EQ(read(path("log.txt")), c.content);
        os_delete(path("log.txt").c_str());
    }
}

TEST_F(Probe, SaysWhyALogCannotBeOpened) {
    make_dir(path("sub"));
    EXPECT_EQ(os_probe_log(path("missing" + std::string(1, kSep) + "log.txt").c_str()),
              (unsigned long)ERROR_CODE_PATH_NOT_FOUND);
    EXPECT_EQ(os_probe_log(path("sub").c_str()), (unsigned long)ERROR_CODE_ACCESS_DENIED);
    EXPECT_TRUE(exists(path("sub")));
}

#ifdef _WIN32
// Another program's handle on the log, with the sharing it allows.
HANDLE hold(const std::string& path, DWORD share) {
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}
const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

TEST_F(Probe, KeepsAnEmptyLogThatAnotherProgramHoldsWithoutLettingItGoAndEntriesGoIntoIt) {
    HANDLE other = hold(path("log.txt"), FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    EXPECT_EQ(os_probe_log(path("log.txt").c_str()), 0ul);
    EXPECT_TRUE(exists(path("log.txt")));
    EXPECT_EQ(os_append(path("log.txt").c_str(), "entry\n"), 0ul);
    CloseHandle(other);
    EXPECT_EQ(read(path("log.txt")), "entry\r\n");
}

// Whether this system deletes the POSIX way (Windows 10 version 1607 and
// later, on NTFS). Wine 8 does not: it refuses the request (87), and the
// probe deletes the older way.
bool deletes_the_posix_way(const std::string& scratch) {
    HANDLE file = CreateFileA(scratch.c_str(), DELETE, kShareAll, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot make " + scratch);
    bool posix = os_delete_through(file, 1) != 0;
    if (!posix) os_delete_through(file, 0);
    CloseHandle(file);
    return posix;
}

// Deleting through the handle, both ways, while another program holds the
// file and lets it be deleted: the POSIX way frees the name at once, the
// older way when the last handle closes.
TEST_F(Probe, DeletesThroughItsHandleBothWays) {
    const bool posix_here = deletes_the_posix_way(path("other.txt"));
    std::printf("this system %s the POSIX way\n", posix_here ? "deletes" : "does not delete");
    for (int posix : {1, 0}) {
        SCOPED_TRACE(posix ? "the POSIX way" : "the older way");
        HANDLE other = hold(path("log.txt"), kShareAll);
        ASSERT_NE(other, INVALID_HANDLE_VALUE);
        HANDLE mine = CreateFileA(path("log.txt").c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(mine, INVALID_HANDLE_VALUE);
        bool taken = os_delete_through(mine, posix) != 0;
        if (posix && !posix_here) {
            EXPECT_FALSE(taken);
            EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER) << "as wine refuses it";
            os_delete_through(mine, 0);
        } else {
            ASSERT_TRUE(taken) << "error " << GetLastError();
        }
        CloseHandle(mine);
        EXPECT_EQ(exists(path("log.txt")), !(posix && posix_here)) << "while the other program still holds it";
        CloseHandle(other);
        EXPECT_FALSE(exists(path("log.txt"))) << "once nobody holds it";
    }
}

// An empty log that another program holds and lets be deleted: the POSIX
// way makes room for the first entry at once; the older way, as a deletion
// by name always did, only once that program lets go.
TEST_F(Probe, AnEmptyLogThatAnotherProgramHoldsAndLetsGoIsDeleted) {
    const bool posix_here = deletes_the_posix_way(path("other.txt"));
    HANDLE other = hold(path("log.txt"), kShareAll);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    EXPECT_EQ(os_probe_log(path("log.txt").c_str()), 0ul);
    if (posix_here) {
        EXPECT_FALSE(exists(path("log.txt")));
        EXPECT_EQ(os_append(path("log.txt").c_str(), "entry\n"), 0ul);
        CloseHandle(other);
    } else {
        CloseHandle(other);
        EXPECT_FALSE(exists(path("log.txt")));
        EXPECT_EQ(os_append(path("log.txt").c_str(), "entry\n"), 0ul);
    }
    EXPECT_EQ(read(path("log.txt")), "entry\r\n");
}
#else
TEST_F(Probe, DeletesOnlyTheFileItLookedAt) {
    // A log that is a link to another file: the file is opened and found
    // empty, but the name leads to the link, which is not what was looked at.
    write(path("other.txt"), "");
    ASSERT_EQ(symlink(path("other.txt").c_str(), path("log.txt").c_str()), 0);
    EXPECT_EQ(os_probe_log(path("log.txt").c_str()), 0ul);
    struct stat link;
    EXPECT_EQ(lstat(path("log.txt").c_str(), &link), 0) << "the link stays";
    EXPECT_TRUE(exists(path("other.txt")));
}
#endif

}  // namespace
