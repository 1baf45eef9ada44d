// Packing the reference sounds must give the reference packed files byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "voice/packer.h"

namespace {

using namespace korvis::voice;

// Reads a whole file as bytes; a file that cannot be opened gives an empty vector.
std::vector<uint8_t> ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The macro must expand to a string literal, because it is joined to the path by literal
// concatenation.
const std::filesystem::path kVectors = KORVIS_SOURCE_DIR "/tests/voice/data";

TEST(ReferenceVectors, PackByteForByte) {
    // With no vector folder the test is skipped, not failed.
    if (!std::filesystem::exists(kVectors)) GTEST_SKIP() << "no reference vectors at " << kVectors;
    TempDir dir;
    int checked = 0;
    for (const auto& e : std::filesystem::directory_iterator(kVectors)) {
        if (e.path().extension() != ".wav") continue;
        auto expectedPath = e.path();
        // Each reference sound expects its packed file beside it under the same stem, e.g. a.wav
        // beside a.fvp.
        expectedPath.replace_extension(".fvp");
        SCOPED_TRACE(e.path().filename().string());
        // A fresh packer for each file, so nothing carries over from the previous vector.
        TinfVoice packer(3, 11025, 12);
        const std::string out = (dir / "out.fvp").string();
        ASSERT_TRUE(packer.Pack(out, e.path().string())) << packer.ErrorCode;
        const auto got = ReadAll(out);
        const auto want = ReadAll(expectedPath);
        // Sizes are compared first, so the scan below can index want by got's positions without
        // running past it.
        ASSERT_EQ(got.size(), want.size());
        size_t firstDiff = 0;
        while (firstDiff < got.size() && got[firstDiff] == want[firstDiff]) ++firstDiff;
        EXPECT_EQ(firstDiff, got.size()) << "first difference at byte " << firstDiff;
        ++checked;
    }
    // Exactly four vectors must be found, so a lost or extra vector fails even when every checked
    // one matched.
    EXPECT_EQ(checked, 4);
}

}  // namespace
