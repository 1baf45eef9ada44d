// Any bytes as a cartridge image file: the inspector gives an account within bounds a real image
// could reach, however the counts and offsets in the bytes point. Small inputs are also spread
// over an unwritten image (first half as the table segment, second half as the display area) so
// that the tables are reached without megabytes of input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/image_inspector.h"
#include "image/image_layout.h"

using namespace korvis::image::image_layout;

namespace {

using namespace korvis::image;

void Check(const uint8_t* data, size_t size) {
    const InspectedImage img = InspectImage(data, size);
    if (img.problems.size() > 100) __builtin_trap();
    size_t events = 0, codes = 0, texts = 0;
    for (const InspectedRoute& rt : img.routes) {
        events += rt.events.size();
        for (const InspectedEvent& ev : rt.events) {
            codes += ev.script.size();
            texts += ev.display.size();
            for (const InspectedText& t : ev.display)
                if (t.bytes.size() >= 512) __builtin_trap();
        }
    }
    if (img.routes.size() > 255 || events > static_cast<size_t>(kMaxTableSize) / 5 ||
        codes > static_cast<size_t>(kMaxTableSize) ||
        texts > kDisplayAreaSize / 2 || img.voices.size() > 0x10000 / 4)
        __builtin_trap();
    const std::string text = FormatInspection(img);
    if (text.size() > (32u << 20)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Check(data, size);
    static std::vector<uint8_t> spread(kSegmentSize);
    std::fill(spread.begin(), spread.end(), 0xFF);
    const size_t tables = std::min<size_t>(size / 2, 0x10000 - kHeaderOffset);
    const size_t display = std::min<size_t>(size - size / 2, kDisplayAreaSize);
    if (tables) std::copy(data, data + tables, spread.begin() + kHeaderOffset);
    if (display) std::copy(data + size / 2, data + size / 2 + display, spread.begin() + kDisplayAreaOffset);
    Check(spread.data(), spread.size());
    return 0;
}
