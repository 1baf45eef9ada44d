/*
 * Helpers for the preview tests: they write a seeded packed voice file next to a source, build a
 * cartridge image from a group file with a second language, decode a packed file whole, and map
 * packed files to image offsets. PackedFilesByOffset links the files and the image. It searches an
 * ImagePreview's bytes for each file's data after its first four bytes. No helper keeps state
 * between calls.
 */
#include "preview_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>

#include "image/cartridge_image.h"
#include "image/group_build_image.h"
#include "support/demo_group.h"
#include "support/image_fixture.h"
#include "support/recording_presenter.h"

using namespace korvis::image;

using namespace korvis::voice;

using namespace korvis::preview;

namespace fs = std::filesystem;

namespace previewfix {

void WriteDecodableVoice(const fs::path& folder, const std::string& source, uint8_t rateCode, uint32_t seed,
                         int blocks) {
    const fs::path src = folder / source;
    // The source needs an extension, whose dot is dropped into the name: folder/"v/a.wav" gives
    // folder/"v/a_wav.fvp".
    const fs::path packed = src.parent_path() / (src.stem().string() + "_" + src.extension().string().substr(1) + ".fvp");
    std::mt19937 rng(seed);
    // The header carries rateCode, a value in 1..5 taken from the seed (seed 7 gives 1 + 7 % 5 =
    // 3), and 0x80 plus the block count. A given seed and block count always give the same bytes.
    std::vector<uint8_t> f = {0x20, 3, rateCode, 0, static_cast<uint8_t>(1 + seed % 5),
                              static_cast<uint8_t>(0x80 + blocks)};
    // Each block is three fixed bytes followed by 60 bytes from the seeded generator.
    for (int b = 0; b < blocks; ++b) {
        f.push_back(64);
        f.push_back(static_cast<uint8_t>(-20));
        f.push_back(4);
        for (int i = 0; i < 60; ++i) f.push_back(static_cast<uint8_t>(rng()));
    }
    f.push_back(2);
    f.push_back(0);
    {
        std::ofstream out(packed, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
    }
    fs::last_write_time(packed, fs::file_time_type::clock::now() - std::chrono::hours(24));
}

std::vector<uint8_t> BuildImage(const std::string& groupFile) {
    RecordingPresenter mes;
    auto image = std::make_unique<CartridgeImage>();
    TGroupBuildImage builder(*image);
    BuildOptions options;
    // Every image built here has the second language on, with lang2ToV23 set to 3.
    options.isLang2 = true;
    options.lang2ToV23 = 3;
    const bool ok = builder.Build(groupFile, options).ok();
    EXPECT_TRUE(ok) << builder.LastResult().Code;
    // A failed build has already failed the test through EXPECT_TRUE and gives an empty buffer, so
    // callers go on with no image.
    if (!ok) return {};
    // ImageBuffer can be longer than the image; only the first ImageLength() bytes are returned.
    return {image->ImageBuffer.begin(), image->ImageBuffer.begin() + image->ImageLength()};
}

std::vector<uint8_t> BuildDemo(const fs::path& folder) {
    return BuildImage(CopyDemoGroup(folder));
}

DecodedVoice DecodeFile(const fs::path& packed) {
    std::ifstream in(packed, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DecodedVoice d;
    // A nonzero result fails the test and names the file, but the partly filled DecodedVoice is
    // still returned.
    EXPECT_EQ(DecodePackedVoice(bytes.data(), bytes.size(), d), 0) << packed;
    return d;
}

std::map<uint32_t, fs::path> PackedFilesByOffset(const fs::path& voiceFolder, const ImagePreview& preview) {
    std::map<uint32_t, fs::path> found;
    for (const fs::directory_entry& e : fs::directory_iterator(voiceFolder)) {
        if (e.path().extension() != ".fvp") continue;
        std::ifstream in(e.path(), std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Files of four bytes or fewer are skipped: with nothing after the first four bytes, n
        // would be 0 and the file would match at every voice offset.
        if (bytes.size() <= 4) continue;
        for (const InspectedVoice& v : preview.image.voices) {
            const size_t n = bytes.size() - 4;
            // The bound check keeps memcmp inside the image. For example, 96 data bytes at offset
            // 500 in a 550-byte image give 596 > 550, so there is no match. If two files match the
            // same offset, the one iterated last is kept.
            if (v.offset + n <= preview.bytes.size() &&
                std::memcmp(preview.bytes.data() + v.offset, bytes.data() + 4, n) == 0)
                found[v.offset] = e.path();
        }
    }
    return found;
}

}  // namespace previewfix
