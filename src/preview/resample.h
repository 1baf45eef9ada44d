#pragma once
// Brings 16-bit mono samples from one rate to another (libsoxr), so that one announcement can be
// played at one rate when its voices were packed at different rates.
#include <cstdint>
#include <vector>

namespace korvis::preview {

// `out` gets the samples at `outRate` (a copy when the rates are equal). False when the
// resampler fails.
bool ResampleMono16(const std::vector<int16_t>& in, int32_t inRate, int32_t outRate, std::vector<int16_t>& out);

}  // namespace korvis::preview
