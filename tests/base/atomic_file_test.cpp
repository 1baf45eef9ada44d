/*
 * Checks that WriteFileAtomically either leaves the target holding exactly the given bytes or
 * leaves the folder as it was, that the file it makes gets mode 0644 under a umask of 022, and
 * that an AtomicFile dropped without a commit takes its temporary away and keeps the older target.
 * Each case runs in a fresh TempDir, and the whole folder listing is compared, so any temporary
 * left beside the target fails the test.
 */
#include "base/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

using namespace korvis::base;

namespace fs = std::filesystem;

// Sorted, because directory iteration order is unspecified and the cases compare against a fixed
// list.
std::vector<std::string> NamesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Binary mode keeps bytes such as the \0 of the first case; a file that cannot be opened reads as
// an empty string.
std::string Contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(WriteFileAtomically, WritesWholeOrLeavesTheTargetAsItWas) {
    struct Case {
        const char* what;
        std::function<void(const TempDir&)> before;
        std::string target;  // below the folder
        std::string bytes;
        bool ok;
        std::vector<std::string> names;  // what the folder holds afterwards
    };
    // `before` may be left empty, which is why it is tested before the call below.
    const Case cases[] = {
        {"a new file", {}, "a.bin", std::string("\0\1\2", 3), true, {"a.bin"}},
        {"an empty file", {}, "a.bin", "", true, {"a.bin"}},
        {"over an older file", [](const TempDir& d) { d.write("a.bin", "older and longer"); }, "a.bin", "new", true,
         {"a.bin"}},
        // Nothing can be made in a folder that is not there.
        {"in a missing folder", {}, "none/a.bin", "x", false, {}},
        // The rename fails over a folder: the folder and what it holds stay.
        {"over a folder", [](const TempDir& d) { d.write("a.bin/keep", "k"); }, "a.bin", "x", false, {"a.bin"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        if (c.before) c.before(dir);
        EXPECT_EQ(WriteFileAtomically((dir / c.target).string(), c.bytes), c.ok);
        // The listing catches leftovers: for the missing folder it must stay empty, and for the
        // folder case only the folder itself remains.
        EXPECT_EQ(NamesIn(dir.path()), c.names);
        if (c.ok) {
            EXPECT_EQ(Contents(dir / c.target), c.bytes);
        }
    }
}

TEST(AtomicFile, GetsTheUsualPermissions) {
    TempDir dir;
    const fs::path target = dir / "a.bin";
    // The umask is process-wide, so it is set to a known 022 and restored before any assertion can
    // return early.
    const mode_t mask = umask(022);
    const bool ok = WriteFileAtomically(target.string(), "x");
    umask(mask);
    ASSERT_TRUE(ok);
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(AtomicFile, NothingIsLeftWithoutCommit) {
    TempDir dir;
    dir.write("a.bin", "older");
    {
        AtomicFile f;
        ASSERT_TRUE(f.Create((dir / "a.bin").string()));
        std::fputs("half", f.file());
        // Two names here show that the bytes go to a separate temporary file beside the target,
        // not into the target itself.
        EXPECT_EQ(NamesIn(dir.path()).size(), 2u);  // the target and the temporary
    }
    EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"a.bin"});
    EXPECT_EQ(Contents(dir / "a.bin"), "older");
}

}  // namespace
