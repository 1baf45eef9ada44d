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

namespace korvis::voice {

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
    base::AtomicFile file_;
    uint32_t rate_ = 0;
    uint64_t count_ = 0;
    std::vector<uint8_t> bytes_;
};

// One sound file on its way to the decoded form: read block by block, the first channel of each
// frame kept, resampled when its rate is not one the reader takes, written as it comes.
class SoundToWav8 {
public:
    // Opens the sound and prepares the resampler; 0 or the code to report.
    int32_t Open(const std::string& soundPath);
    // Writes the whole sound to wavPath; 0 or the code to report.
    int32_t WriteTo(const std::string& wavPath);

private:
    int32_t MakeResampler();
    int32_t ReadAll();
    // The first channel of `frames` frames of the block just read, at the decoded rate.
    int32_t Take(size_t frames);
    int32_t Resample(const float* samples, size_t n);
    int32_t Put(const float* samples, size_t n);

    SF_INFO info_{};
    std::unique_ptr<SNDFILE, SndFileClose> in_;
    uint32_t rate_ = 0;
    uint32_t target_ = 0;
    std::unique_ptr<soxr, ResamplerDelete> resampler_;
    Wav8Writer out_;
    std::vector<float> frames_;
    std::vector<float> first_;
    std::vector<float> resampled_;
};

int32_t SoundToWav8::Open(const std::string& soundPath) {
    in_.reset(sf_open(soundPath.c_str(), SFM_READ, &info_));
    if (!in_) return messages::MesNumber(messages::MesCode::BadSoundFormat);
    if (info_.channels < 1 || info_.channels > kMaxChannels || info_.samplerate < kMinRate ||
        info_.samplerate > kMaxRate)
        return messages::MesNumber(messages::MesCode::UnsupportedSoundFormat);
    rate_ = static_cast<uint32_t>(info_.samplerate);
    target_ = DecodedRate(rate_);
    return target_ != rate_ ? MakeResampler() : 0;
}

int32_t SoundToWav8::MakeResampler() {
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t error = nullptr;
    resampler_.reset(soxr_create(rate_, target_, 1, &error, nullptr, &quality, nullptr));
    if (!resampler_ || error) return messages::MesNumber(messages::MesCode::UnsupportedSoundFormat);
    // Resampling only ever goes down to 16000 Hz or up from 1000 Hz to at most that: one block
    // at sixteen times its length, and what the resampler still holds. A smaller room would only
    // take more turns.
    resampled_.resize(static_cast<size_t>(kBlockFrames) * 16 + 1024);
    return 0;
}

int32_t SoundToWav8::WriteTo(const std::string& wavPath) {
    if (!out_.Create(wavPath, target_)) return messages::MesNumber(messages::MesCode::CannotCreateOutput);
    if (const int32_t code = ReadAll(); code != 0) return code;
    if (resampler_)
        if (const int32_t code = Resample(nullptr, 0); code != 0) return code;
    if (out_.Count() == 0) return messages::MesNumber(messages::MesCode::BadSoundFormat);  // nothing to announce
    return out_.Commit() ? 0 : messages::MesNumber(messages::MesCode::FileWriteError);
}

int32_t SoundToWav8::ReadAll() {
    frames_.resize(static_cast<size_t>(kBlockFrames) * static_cast<size_t>(info_.channels));
    first_.resize(static_cast<size_t>(kBlockFrames));
    for (;;) {
        const sf_count_t got = sf_readf_float(in_.get(), frames_.data(), kBlockFrames);
        if (got <= 0) break;
        if (const int32_t code = Take(static_cast<size_t>(got)); code != 0) return code;
    }
    // A decoder that stops on damage says so; a short file simply ends.
    return sf_error(in_.get()) != SF_ERR_NO_ERROR ? messages::MesNumber(messages::MesCode::BadSoundFormat) : 0;
}

int32_t SoundToWav8::Take(size_t frames) {
    const size_t channels = static_cast<size_t>(info_.channels);
    for (size_t k = 0; k < frames; ++k) first_[k] = frames_[k * channels];
    return resampler_ ? Resample(first_.data(), frames) : Put(first_.data(), frames);
}

// samples nullptr: the end of the input, what the resampler still holds is flushed.
int32_t SoundToWav8::Resample(const float* samples, size_t n) {
    size_t taken = 0;
    do {
        size_t used = 0, made = 0;
        if (soxr_process(resampler_.get(), samples ? samples + taken : nullptr, n - taken, &used, resampled_.data(),
                         resampled_.size(), &made))
            return messages::MesNumber(messages::MesCode::UnsupportedSoundFormat);
        taken += used;
        if (const int32_t code = Put(resampled_.data(), made); code != 0) return code;
        if (made == 0 && (!samples || used == 0)) break;  // flushed (or, never seen, stuck)
    } while (taken < n || !samples);
    return taken < n ? messages::MesNumber(messages::MesCode::UnsupportedSoundFormat) : 0;
}

int32_t SoundToWav8::Put(const float* samples, size_t n) {
    if (out_.Count() + n > kMaxSamples) return messages::MesNumber(messages::MesCode::NotEnoughInformerMemory);
    return out_.Put(samples, n) ? 0 : messages::MesNumber(messages::MesCode::FileWriteError);
}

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
    SoundToWav8 conversion;
    if (const int32_t code = conversion.Open(soundPath); code != 0) return code;
    return conversion.WriteTo(wavPath);
}

}  // namespace korvis::voice
