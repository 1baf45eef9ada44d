/*
 * Writes the program's 8-bit WAV files. FillWav8Header lays out the 46-byte RIFF header.
 * WriteWav8Mono fills that header for one channel, turns the signed samples into unsigned bytes
 * and writes both through an AtomicFile that only Commit makes visible.
 */
#include "voice/wav8_file.h"

#include <algorithm>
#include <cstring>

#include "base/little_endian.h"
#include "base/atomic_file.h"

namespace korvis::voice {

namespace {
// A chunk id: its letters without the terminating zero.
template <size_t N>
void PutTag(uint8_t* to, const char (&tag)[N]) {
    // N - 1 drops the literal's terminating zero; "WAVEfmt " puts the 8 letters of the form type
    // and the fmt chunk id in one go.
    std::copy_n(tag, N - 1, to);
}
}  // namespace

void FillWav8Header(uint8_t h[kWav8HeaderSize], uint16_t channels, uint32_t rate, uint32_t dataSize) {
    PutTag(h, "RIFF");
    // The RIFF size counts everything after its first 8 bytes: 46 - 8 = 38, plus the data.
    base::WriteLe32(h + 4, dataSize + 38);
    PutTag(h + 8, "WAVEfmt ");
    base::WriteLe32(h + 16, 18);
    base::WriteLe16(h + 20, 1);
    base::WriteLe16(h + 22, channels);
    base::WriteLe32(h + 24, rate);
    // The byte rate equals the sample rate, and the block align at 32 is 1, both as for one 8-bit
    // channel.
    base::WriteLe32(h + 28, rate);
    base::WriteLe16(h + 32, 1);
    base::WriteLe16(h + 34, 8);
    base::WriteLe16(h + 36, 0);
    PutTag(h + 38, "data");
    base::WriteLe32(h + 42, dataSize);
}

bool WriteWav8Mono(const std::string& nativePath, uint32_t rate, const std::vector<int8_t>& samples) {
    base::AtomicFile f;
    if (!f.Create(nativePath)) return false;
    uint8_t h[kWav8HeaderSize];
    FillWav8Header(h, 1, rate, static_cast<uint32_t>(samples.size()));
    std::vector<uint8_t> body(samples.size());
    // XOR 0x80 moves -128..127 to 0..255: -1 (0xFF) becomes 0x7F and 0 becomes 128.
    for (size_t i = 0; i < samples.size(); ++i) body[i] = static_cast<uint8_t>(samples[i] ^ 0x80);
    if (std::fwrite(h, 1, sizeof h, f.file()) != sizeof h) return false;
    if (!body.empty() && std::fwrite(body.data(), 1, body.size(), f.file()) != body.size()) return false;
    return f.Commit();
}

}  // namespace korvis::voice
