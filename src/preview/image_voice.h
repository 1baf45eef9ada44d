#pragma once
// One voice of a cartridge image decoded to samples: its data lies at the offset of its voice-table
// entry, without the packed file's 4-byte header, and runs to its closing 0x00 within its 1 MB
// segment; the entry's top byte carries the order (3) and the rate code.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "voice/packed_decoder.h"

namespace korvis::preview {

// Decodes the voice whose entry has `offset` and `rateByte`, giving at most `maxSamples` samples.
// Returns "" or the reason (Russian) the bytes are not a voice the informer could play.
std::string DecodeImageVoice(const std::vector<uint8_t>& image, uint32_t offset, uint8_t rateByte,
                             size_t maxSamples, voice::DecodedVoice& out);

}  // namespace korvis::preview
