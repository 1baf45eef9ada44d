/*
 * Converts 16-bit mono samples between two rates with one libsoxr one-shot call at high quality
 * and without dither. Equal rates or empty input give a plain copy, and a rate of zero or below is
 * refused.
 */
#include "preview/resample.h"

#include <soxr.h>

namespace korvis::preview {

bool ResampleMono16(const std::vector<int16_t>& in, int32_t inRate, int32_t outRate, std::vector<int16_t>& out) {
    if (inRate <= 0 || outRate <= 0) return false;
    if (inRate == outRate || in.empty()) {
        out = in;
        return true;
    }
    const auto size = static_cast<uint64_t>(in.size());
    // The output buffer is sized to the ceiling of size * outRate / inRate, computed in 64 bits:
    // 1000 samples from 8000 to 22050 Hz give (22050000 + 7999) / 8000 = 2757.
    out.assign(static_cast<size_t>((size * static_cast<uint64_t>(outRate) + static_cast<uint64_t>(inRate) - 1) /
                                   static_cast<uint64_t>(inRate)),
               0);
    // No dither: the same image must always sound the same, sample for sample.
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER;
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    size_t done = 0;
    // soxr_oneshot returns null on success and an error text otherwise.
    if (soxr_oneshot(inRate, outRate, 1, in.data(), in.size(), nullptr, out.data(), out.size(), &done, &io, &quality,
                     nullptr) != nullptr) {
        out.clear();
        return false;
    }
    // The buffer is trimmed to the samples actually produced, which may be fewer than were
    // reserved.
    out.resize(done);
    return true;
}

}  // namespace korvis::preview
