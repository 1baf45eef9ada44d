#pragma once
// The WAV file of a rendered announcement: 16-bit signed PCM, mono, written through libsndfile
// under a temporary name and renamed when complete.
#include <cstdint>
#include <string>
#include <vector>

namespace korvis::preview {

// False with `error` (Russian) when the file cannot be written; nothing is left behind then.
bool WriteWav16Mono(const std::string& nativePath, int32_t rate, const std::vector<int16_t>& samples,
                    std::string& error);

}  // namespace korvis::preview
