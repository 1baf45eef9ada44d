#include "voice/sound_decode.h"

#include <sndfile.h>
#include <soxr.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/atomic_file.h"
#include "messages/mes_code.h"
#include "voice/sample_rates.h"
#include "voice/wav8_file.h"

namespace {

constexpr sf_count_t kBlockFrames = 4096;
constexpr int kMaxChannels = 64;
constexpr int kMinRate = 1000;
constexpr int kMaxRate = 768000;
// More samples than 8 MB of packed voice (four samples a byte) can hold: such a file is no
// announcement, and a compressed one must not fill the disk.
constexpr uint64_t kMaxSamples = uint64_t{8} << 22;

struct SndFileClose {
    void operator()(SNDFILE* f) const { sf_close(f); }
};
struct ResamplerDelete {
    void operator()(soxr* r) const { soxr_delete(r); }
};

// The decoded form, written as samples arrive; the header gets its sizes at the end.
class Wav8Writer {
public:
    bool Create(const std::string& path, uint32_t rate) {
        rate_ = rate;
        if (!file_.Create(path)) return false;
        uint8_t header[kWav8HeaderSize];
        FillWav8Header(header, 1, rate_, 0);
        return std::fwrite(header, 1, sizeof header, file_.file()) == sizeof header;
    }
    // Float samples in [-1, 1) scaled as 16-bit ones, so that 8- and 16-bit sources keep their
    // exact values.
    bool Put(const float* samples, size_t n) {
        bytes_.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const long v = std::lrint(static_cast<double>(samples[i]) * 32768.0);
            bytes_[i] = Wav8Byte(static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v));
        }
        count_ += n;
        return n == 0 || std::fwrite(bytes_.data(), 1, n, file_.file()) == n;
    }
    uint64_t Count() const { return count_; }
    bool Commit() {
        uint8_t header[kWav8HeaderSize];
        FillWav8Header(header, 1, rate_, static_cast<uint32_t>(count_));
        if (std::fseek(file_.file(), 0, SEEK_SET) != 0 || std::fwrite(header, 1, sizeof header, file_.file()) != sizeof header)
            return false;
        return file_.Commit();
    }

private:
    AtomicFile file_;
    uint32_t rate_ = 0;
    uint64_t count_ = 0;
    std::vector<uint8_t> bytes_;
};

}  // namespace

uint32_t DecodedRate(uint32_t rate) {
    if (FindReaderRate(rate)) return rate;
    const ReaderRate* nearest = &kReaderRates[0];
    for (const ReaderRate& r : kReaderRates)
        if (std::labs(static_cast<long>(r.rate) - static_cast<long>(rate)) <
            std::labs(static_cast<long>(nearest->rate) - static_cast<long>(rate)))
            nearest = &r;
    return static_cast<uint32_t>(kSampleRates[nearest->rateClass]);
}

int32_t DecodeSoundToWav(const std::string& soundPath, const std::string& wavPath) {
    SF_INFO info{};
    std::unique_ptr<SNDFILE, SndFileClose> in(sf_open(soundPath.c_str(), SFM_READ, &info));
    if (!in) return MesNumber(MesCode::BadSoundFormat);
    if (info.channels < 1 || info.channels > kMaxChannels || info.samplerate < kMinRate || info.samplerate > kMaxRate)
        return MesNumber(MesCode::UnsupportedSoundFormat);
    const uint32_t rate = static_cast<uint32_t>(info.samplerate);
    const uint32_t target = DecodedRate(rate);

    std::unique_ptr<soxr, ResamplerDelete> resampler;
    if (target != rate) {
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        soxr_error_t error = nullptr;
        resampler.reset(soxr_create(rate, target, 1, &error, nullptr, &quality, nullptr));
        if (!resampler || error) return MesNumber(MesCode::UnsupportedSoundFormat);
    }

    Wav8Writer out;
    if (!out.Create(wavPath, target)) return MesNumber(MesCode::CannotCreateOutput);
    const size_t channels = static_cast<size_t>(info.channels);
    std::vector<float> frames(static_cast<size_t>(kBlockFrames) * channels);
    std::vector<float> first(static_cast<size_t>(kBlockFrames));
    // Resampling only ever goes down to 16000 Hz or up from 1000 Hz to at most that: one block
    // at sixteen times its length, and what the resampler still holds. A smaller room would only
    // take more turns.
    std::vector<float> resampled(static_cast<size_t>(kBlockFrames) * 16 + 1024);

    auto put = [&](const float* samples, size_t n) -> int32_t {
        if (out.Count() + n > kMaxSamples) return MesNumber(MesCode::NotEnoughInformerMemory);
        return out.Put(samples, n) ? 0 : MesNumber(MesCode::FileWriteError);
    };
    auto resample = [&](const float* samples, size_t n) -> int32_t {
        size_t taken = 0;
        do {
            size_t used = 0, made = 0;
            if (soxr_process(resampler.get(), samples ? samples + taken : nullptr, n - taken, &used, resampled.data(),
                             resampled.size(), &made))
                return MesNumber(MesCode::UnsupportedSoundFormat);
            taken += used;
            if (int32_t code = put(resampled.data(), made); code != 0) return code;
            if (made == 0 && (!samples || used == 0)) break;  // flushed (or, never seen, stuck)
        } while (taken < n || !samples);
        return taken < n ? MesNumber(MesCode::UnsupportedSoundFormat) : 0;
    };

    for (;;) {
        const sf_count_t got = sf_readf_float(in.get(), frames.data(), kBlockFrames);
        if (got <= 0) break;
        for (sf_count_t k = 0; k < got; ++k) first[static_cast<size_t>(k)] = frames[static_cast<size_t>(k) * channels];
        const int32_t code = resampler ? resample(first.data(), static_cast<size_t>(got))
                                       : put(first.data(), static_cast<size_t>(got));
        if (code != 0) return code;
    }
    // A decoder that stops on damage says so; a short file simply ends.
    if (sf_error(in.get()) != SF_ERR_NO_ERROR) return MesNumber(MesCode::BadSoundFormat);
    if (resampler)
        if (int32_t code = resample(nullptr, 0); code != 0) return code;
    if (out.Count() == 0) return MesNumber(MesCode::BadSoundFormat);  // nothing to announce
    return out.Commit() ? 0 : MesNumber(MesCode::FileWriteError);
}
