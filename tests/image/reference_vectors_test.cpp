// The reference groups were built by another hand from the same description of the image: the
// two images of each must come out byte for byte, page map included.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "image/group_build_image.h"
#include "support/image_fixture.h"
#include "support/recording_presenter.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using namespace korvis::image;

// Reads the whole file through the system gzip in 64 KiB chunks. A failed popen yields an empty
// vector, and the caller's empty check turns that into a failure.
std::vector<uint8_t> Gunzip(const fs::path& file) {
    std::vector<uint8_t> out;
    std::string cmd = "gzip -dc '" + file.string() + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
    pclose(p);
    return out;
}

// The first offset where two byte strings differ, for a readable failure.
std::string FirstDifference(const std::vector<uint8_t>& a, const uint8_t* b, size_t n) {
    // Only the bytes both strings share are compared, so a pure length mismatch falls through to
    // "sizes differ". This also happens when n is zero.
    for (size_t i = 0; i < n && i < a.size(); ++i)
        if (a[i] != b[i]) {
            char s[96];
            std::snprintf(s, sizeof s, "first difference at 0x%06zX: expected 0x%02X, built 0x%02X", i, a[i], b[i]);
            return s;
        }
    return "sizes differ";
}

// Pairs an option set with the name that selects its expected-<name> files.
struct Variant {
    const char* name;
    BuildOptions options;
};

TEST(ReferenceVectors, BuildByteForByte) {
    // The vectors live outside the source tree, so a checkout without them skips the test instead
    // of failing it.
    const fs::path root = fs::path(KORVIS_SOURCE_DIR) / ".." / "shared" / "vectors" / "image";
    if (!fs::is_directory(root)) GTEST_SKIP() << "no reference vectors beside the source tree";
    // Both variables are pinned for the scope of the test, so a build that reads them sees the
    // same values on every run and machine.
    ScopedEnv tz("TZ", "UTC");
    ScopedEnv epoch("SOURCE_DATE_EPOCH", "1767225600");

    BuildOptions plain;
    BuildOptions compact;
    // The compact variant switches on every option set here at once. The plain variant keeps the
    // defaults.
    compact.compact = true;
    compact.substituteTatar = true;
    compact.boardsBeforeV27 = true;
    compact.isLang2 = compact.isLang3 = true;
    compact.lang2ToV23 = 3;
    const Variant variants[] = {{"plain", plain}, {"compact", compact}};

    int groups = 0;
    for (const fs::directory_entry& g : fs::directory_iterator(root)) {
        // Only folders holding group.mrg count as groups; other entries are skipped.
        if (!fs::exists(g.path() / "group.mrg")) continue;
        ++groups;
        for (const Variant& v : variants) {
            SCOPED_TRACE(g.path().filename().string() + " " + v.name);
            TempDir dir;
            // Each variant builds from its own fresh copy, so nothing one build leaves behind
            // reaches the next one or the reference folder.
            CopyReferenceGroup(g.path(), dir.path());
            RecordingPresenter mes;
            auto image = std::make_unique<CartridgeImage>();
            TGroupBuildImage builder(*image);
            ASSERT_TRUE(builder.Build((dir.path() / "group.mrg").string(), v.options).ok())
                << builder.LastResult().Code;
            // The recorder catches every message the build would show; a clean build must show
            // none.
            EXPECT_TRUE(mes.Codes().empty());

            const std::vector<uint8_t> img = Gunzip(g.path() / (std::string("expected-") + v.name + ".img.gz"));
            const std::vector<uint8_t> map = Gunzip(g.path() / (std::string("expected-") + v.name + ".map.gz"));
            ASSERT_FALSE(img.empty());
            // The length is checked on its own, and the content over the shorter length, so a size
            // mismatch still reports the first differing byte.
            EXPECT_EQ(image->ImageLength(), img.size());
            const size_t n = std::min<size_t>(img.size(), image->ImageLength());
            EXPECT_TRUE(std::equal(img.begin(), img.begin() + static_cast<long>(n), image->ImageBuffer.begin()))
                << FirstDifference(img, image->ImageBuffer.data(), n);
            // The page map must match in size before the byte comparison, which reads map.size()
            // bytes from both.
            ASSERT_EQ(map.size(), image->PageMap.size());
            EXPECT_TRUE(map == image->PageMap) << FirstDifference(map, image->PageMap.data(), map.size());
        }
    }
    // Stops a vector folder with no groups from passing without checking anything.
    EXPECT_GT(groups, 0);
}

}  // namespace
