/*
 * Checks that a voice-table entry points inside a voice segment and that its rate byte carries the
 * packed order and a known rate code. It then passes the bytes from the offset up to the end of
 * that segment, or to the end of the image if that comes first, to the packed decoder. `out` is
 * reset first, so it never keeps data from an earlier call. Each failure returns a Russian reason;
 * success returns an empty string.
 */
#include "preview/image_voice.h"

#include <algorithm>
#include <cstdio>

#include "image/image_layout.h"
#include "voice/sample_rates.h"

namespace korvis::preview {

using namespace image::image_layout;

namespace {

// The value that the high nibble of every accepted rate byte must hold.
constexpr uint8_t kPackedOrder = 3;

// Prints at least six uppercase hex digits, so offset 0x1234 reads as "0x001234".
std::string Hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%06X", v);
    return b;
}

}  // namespace

std::string DecodeImageVoice(const std::vector<uint8_t>& image, uint32_t offset, uint8_t rateByte,
                             size_t maxSamples, voice::DecodedVoice& out) {
    out = voice::DecodedVoice{};
    const uint32_t segment = offset / kSegmentSize;
    const uint32_t within = offset % kSegmentSize;
    // Segment 0 ends where the display area begins.
    const uint32_t segmentEnd = segment == 0 ? kDisplayAreaOffset : (segment + 1) * kSegmentSize;
    // In segments after 0, segmentEnd is the start of the next segment, so the offset >=
    // segmentEnd test can only fail in segment 0. The within test rejects the first kSegmentSkip
    // bytes of every segment.
    if (segment >= static_cast<uint32_t>(kVoiceSegments) || within < kSegmentSkip || offset >= segmentEnd)
        return "голос по адресу " + Hex(offset) + " лежит вне сегментов голосов";
    if (offset >= image.size()) return "голос по адресу " + Hex(offset) + " лежит за концом образа";
    // Byte 0x3A passes only if SampleRateOfCode accepts code 0xA; byte 0x2A fails on its order
    // nibble whatever its code is.
    if (rateByte >> 4 != kPackedOrder || voice::SampleRateOfCode(rateByte & 0x0F) < 0) {
        char b[8];
        std::snprintf(b, sizeof b, "0x%02X", rateByte);
        return "голос по адресу " + Hex(offset) + ": неверный байт частоты " + b;
    }
    // The end is clipped to the image so the decoder never reads past the vector. The offset <
    // image.size() check above keeps end - offset above zero.
    const size_t end = std::min<size_t>(segmentEnd, image.size());
    out.rateCode = rateByte & 0x0F;
    // A nonzero result is a failure, and both sample vectors are cleared so that a caller never
    // sees half a voice.
    if (voice::DecodePackedItems(image.data() + offset, end - offset, maxSamples, out) != 0) {
        out.samples.clear();
        out.coded.clear();
        return "голос по адресу " + Hex(offset) + " испорчен или слишком длинный";
    }
    return {};
}

}  // namespace korvis::preview
