#include "voice/sound_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/little_endian.h"
#include "messages/mes_code.h"
#include "voice/sample_rates.h"

namespace korvis::voice {

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;
// The sub-format of an extensible PCM record after its first two bytes (the format tag 1).
constexpr uint8_t kPcmGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                      0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// A data chunk size of 0, of 2 GB or more (0xFFFFFFFF is what a writer to a pipe leaves), is no
// size: the samples run to the end of the file.
constexpr uint32_t kSizeUnknownFrom = 0x80000000u;

// Creative Voice block types.
enum VocBlock : uint8_t {
    kVocEnd = 0,
    kVocSound = 1,
    kVocContinue = 2,
    kVocSilence = 3,
    kVocMarker = 4,
    kVocText = 5,
    kVocRepeat = 6,
    kVocRepeatEnd = 7,
    kVocExtended = 8,
    kVocSoundNew = 9,
};
constexpr uint16_t kVocNewPcm8 = 0;  // codec of a type-9 block: unsigned 8-bit

constexpr char kVocSignature[] = "Creative Voice File\x1A";

}  // namespace

uint16_t TinfConvVoice::FormatTag() const { return base::ReadLe16(format_); }
uint16_t TinfConvVoice::Channels() const { return base::ReadLe16(format_ + 2); }
uint32_t TinfConvVoice::SampleRate() const { return base::ReadLe32(format_ + 4); }
uint16_t TinfConvVoice::BitsPerSample() const { return base::ReadLe16(format_ + 14); }

void TinfConvVoice::Close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    std::free(temp_);
    temp_ = nullptr;
    tempSize_ = 0;
    voc_ = false;
    vocRuns_.clear();
    vocRun_ = 0;
    vocRunDone_ = 0;
}

long TinfConvVoice::FileSize() {
    const long pos = std::ftell(file_);
    if (pos < 0 || std::fseek(file_, 0, SEEK_END) != 0) return -1;
    const long end = std::ftell(file_);
    if (std::fseek(file_, pos, SEEK_SET) != 0) return -1;
    return end;
}

bool TinfConvVoice::ReadExact(void* dest, size_t n) { return std::fread(dest, 1, n, file_) == n; }

bool TinfConvVoice::Skip(uint32_t n) {
    // A skip past the end is a failure: fseek alone would accept it.
    long pos = std::ftell(file_);
    if (pos < 0 || std::fseek(file_, 0, SEEK_END) != 0) return false;
    long end = std::ftell(file_);
    if (end < 0 || static_cast<uint64_t>(pos) + n > static_cast<uint64_t>(end)) return false;
    return std::fseek(file_, static_cast<long>(pos + static_cast<long>(n)), SEEK_SET) == 0;
}

void TinfConvVoice::Open() {
    Close();
    hasData_ = false;
    remaining_ = 0;
    std::memset(format_, 0, sizeof format_);
    file_ = std::fopen(fileName_.c_str(), "rb");
    if (!file_) {
        ErrorCode = messages::MesNumber(messages::MesCode::FileNotFound);
        return;
    }
    try {
        OpenChecked();
    } catch (...) {
        ErrorCode = messages::MesNumber(messages::MesCode::BadSoundFormat);
    }
    if (ErrorCode != 0) Close();
}

void TinfConvVoice::OpenChecked() {
    ErrorCode = messages::MesNumber(messages::MesCode::FileReadError);
    if (std::fseek(file_, 0, SEEK_END) != 0) return;
    long size = std::ftell(file_);
    if (size < 0 || std::fseek(file_, 0, SEEK_SET) != 0) return;
    if (size < 46) {
        ErrorCode = messages::MesNumber(messages::MesCode::BadSoundFormat);
        return;
    }
    uint8_t head[20];
    if (!ReadExact(head, sizeof head)) return;

    ErrorCode = std::memcmp(head, kVocSignature, 20) == 0 ? OpenVoc() : OpenRiff();
    if (ErrorCode != 0) return;

    // Rate check.
    blockAlign_ = base::ReadLe16(format_ + 12);
    if (blockAlign_ == 0) {
        ErrorCode = messages::MesNumber(messages::MesCode::BadSoundFormat);
        return;
    }
    if (!ReadsRight()) {
        ErrorCode = messages::MesNumber(messages::MesCode::UnsupportedSoundFormat);
        return;
    }
    const uint32_t rate = SampleRate();
    const ReaderRate* row = FindReaderRate(rate);
    if (!row) {
        ErrorCode = messages::MesNumber(messages::MesCode::UnsupportedSoundFormat);
        return;
    }
    rateClass_ = row->rateClass;
    step_ = blockAlign_ * row->factor;
    hasData_ = true;
}

bool TinfConvVoice::ReadsRight() const {
    uint16_t tag = FormatTag();
    if (tag == kFormatExtensible) {
        // cbSize 22, valid bits, channel mask, then the sub-format: PCM is tag 1 in a fixed GUID.
        const bool pcm = base::ReadLe16(format_ + 16) >= 22 && base::ReadLe16(format_ + 24) == kFormatPcm &&
                         std::memcmp(format_ + 26, kPcmGuidTail, sizeof kPcmGuidTail) == 0;
        tag = pcm ? kFormatPcm : 0;
    }
    if (tag != kFormatPcm) return false;
    const uint16_t channels = Channels();
    const uint16_t bits = BitsPerSample();
    // One byte a frame is one 8-bit sample whatever the channel count says: the program's own
    // decoded MP3 form keeps the MP3's channel count over mono bytes.
    if (blockAlign_ == 1) return bits == 8;
    return bits == 16 && channels >= 1 && blockAlign_ == 2 * channels;
}

int32_t TinfConvVoice::OpenVoc() {
    long dataOffset = 0;
    if (const int32_t code = ReadVocHeader(dataOffset); code != 0) return code;
    const long size = FileSize();
    if (size < 0) return messages::MesNumber(messages::MesCode::FileReadError);
    voc_ = true;
    VocSound sound;
    if (const int32_t code = WalkVocBlocks(dataOffset, size, sound); code != 0) return code;
    if (!sound.have) return messages::MesNumber(messages::MesCode::BadSoundFormat);  // no samples at all
    SetVocFormat(sound.rate);
    return 0;
}

int32_t TinfConvVoice::ReadVocHeader(long& dataOffset) {
    // After the signature: the offset of the first block, the version, and the version's check.
    uint8_t words[6];
    if (!ReadExact(words, sizeof words)) return messages::MesNumber(messages::MesCode::FileReadError);
    const int32_t version = base::ReadLe16(words + 2);
    const int32_t check = base::ReadLe16(words + 4);
    if (check != 0x1233 - version) return messages::MesNumber(messages::MesCode::BadSoundFormat);
    dataOffset = base::ReadLe16(words);
    return 0;
}

int32_t TinfConvVoice::WalkVocBlocks(long pos, long size, VocSound& sound) {
    // Every block in order until the terminator (or the end of the file): sound data and its
    // continuations are the samples, silence blocks give silence, markers and texts are passed
    // over. All sound must share the first block's rate and coding.
    while (pos + 4 <= size) {
        uint8_t head[4];
        if (std::fseek(file_, pos, SEEK_SET) != 0 || !ReadExact(head, 1)) return messages::MesNumber(messages::MesCode::BadSoundFormat);
        if (head[0] == kVocEnd) break;
        if (!ReadExact(head + 1, 3)) return messages::MesNumber(messages::MesCode::BadSoundFormat);
        const long body = pos + 4;
        const int64_t length = base::ReadLe24(head + 1);
        pos = body + static_cast<long>(length);
        if (const int32_t code = ReadVocBlock(head[0], body, length, sound); code != 0) return code;
    }
    return 0;
}

int32_t TinfConvVoice::ReadVocBlock(uint8_t type, long body, int64_t length, VocSound& sound) {
    switch (type) {
        case kVocSound:
            return ReadVocSound(body, length, sound);
        case kVocSoundNew:
            return ReadVocSoundNew(body, length, sound);
        case kVocContinue:
            if (!sound.have) return messages::MesNumber(messages::MesCode::BadSoundFormat);  // samples of no known coding
            vocRuns_.push_back({body, length});
            return 0;
        case kVocSilence: {
            uint8_t silence[3];
            if (length < 3 || !ReadExact(silence, sizeof silence)) return messages::MesNumber(messages::MesCode::BadSoundFormat);
            vocRuns_.push_back({-1, int64_t{base::ReadLe16(silence)} + 1});
            return 0;
        }
        case kVocMarker:
        case kVocText:
            return 0;
        case kVocRepeat:
        case kVocRepeatEnd:
            return messages::MesNumber(messages::MesCode::SoundFileHasLoops);
        case kVocExtended:  // stereo or high-rate sound: the decoder's business
            return messages::MesNumber(messages::MesCode::UnsupportedSoundFormat);
        default:
            return messages::MesNumber(messages::MesCode::BadSoundFormat);
    }
}

int32_t TinfConvVoice::ReadVocSound(long body, int64_t length, VocSound& sound) {
    uint8_t head[2];  // time constant, coding
    if (length < 2 || !ReadExact(head, sizeof head)) return messages::MesNumber(messages::MesCode::BadSoundFormat);
    if (head[1] != 0) return messages::MesNumber(messages::MesCode::UnsupportedSoundFormat);  // packed (ADPCM) samples
    if (sound.have && head[0] != sound.timeConstant) return messages::MesNumber(messages::MesCode::UnsupportedSoundFormat);  // the rate changes within the file
    if (!sound.have) {
        sound.timeConstant = head[0];
        int32_t r = static_cast<int32_t>(1000000.0 / (256 - sound.timeConstant));
        if (r > 10500 && r < 11600) r = 11025;
        sound.rate = static_cast<uint32_t>(r);
    }
    sound.have = true;
    vocRuns_.push_back({body + 2, length - 2});
    return 0;
}

int32_t TinfConvVoice::ReadVocSoundNew(long body, int64_t length, VocSound& sound) {
    uint8_t head[12];  // rate, bits, channels, codec, reserved
    if (length < 12 || !ReadExact(head, sizeof head)) return messages::MesNumber(messages::MesCode::BadSoundFormat);
    // Only unsigned 8-bit mono is read here; 16-bit or stereo goes to the decoder.
    const bool pcm8Mono = head[4] == 8 && head[5] == 1 && base::ReadLe16(head + 6) == kVocNewPcm8;
    if (!pcm8Mono || (sound.have && base::ReadLe32(head) != sound.rate)) return messages::MesNumber(messages::MesCode::UnsupportedSoundFormat);
    sound.rate = base::ReadLe32(head);
    sound.have = true;
    vocRuns_.push_back({body + 12, length - 12});
    return 0;
}

void TinfConvVoice::SetVocFormat(uint32_t rate) {
    // The wave format record a WAVE file of the same samples would carry: 8-bit mono PCM.
    base::WriteLe16(format_, kFormatPcm);
    base::WriteLe16(format_ + 2, 1);
    base::WriteLe32(format_ + 4, rate);
    base::WriteLe32(format_ + 8, rate);
    base::WriteLe16(format_ + 12, 1);
    base::WriteLe16(format_ + 14, 8);
    int64_t total = 0;
    for (const VocRun& run : vocRuns_) total += run.length;
    remaining_ = static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}

int32_t TinfConvVoice::OpenRiff() {
    if (const int32_t code = ReadRiffFormat(); code != 0) return code;
    uint8_t chunk[8];
    if (const int32_t code = FindDataChunk(chunk); code != 0) return code;
    const long pos = std::ftell(file_);
    if (pos < 0) return messages::MesNumber(messages::MesCode::BadSoundFormat);
    const uint32_t dataLen = base::ReadLe32(chunk + 4);
    if (dataLen != 0 && dataLen < kSizeUnknownFrom) {
        remaining_ = static_cast<int32_t>(dataLen);
        return 0;
    }
    const long size = FileSize();
    if (size < 0) return messages::MesNumber(messages::MesCode::FileReadError);
    remaining_ = static_cast<int32_t>(std::min<int64_t>(size - pos, INT32_MAX));
    return 0;
}

int32_t TinfConvVoice::ReadRiffFormat() {
    uint8_t head[20];
    if (std::fseek(file_, 0, SEEK_SET) != 0 || !ReadExact(head, sizeof head)) return messages::MesNumber(messages::MesCode::BadSoundFormat);
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVEfmt ", 8) != 0) return messages::MesNumber(messages::MesCode::BadSoundFormat);
    if (std::fseek(file_, 16, SEEK_SET) != 0) return messages::MesNumber(messages::MesCode::BadSoundFormat);
    uint8_t len[4];
    if (!ReadExact(len, 4)) return messages::MesNumber(messages::MesCode::FileReadError);
    const uint32_t fmtLen = base::ReadLe32(len);
    if (fmtLen < 16 || fmtLen > sizeof format_) return messages::MesNumber(messages::MesCode::BadSoundFormat);
    if (!ReadExact(format_, fmtLen)) return messages::MesNumber(messages::MesCode::FileReadError);
    return 0;
}

int32_t TinfConvVoice::FindDataChunk(uint8_t chunk[8]) {
    // The data chunk follows the format record, after a fact chunk, a DISP chunk or both, in
    // that order; anything else before it is refused.
    if (!ReadExact(chunk, 8)) return messages::MesNumber(messages::MesCode::FileReadError);
    if (std::memcmp(chunk, "fact", 4) == 0)
        if (const int32_t code = SkipChunk(chunk, messages::MesNumber(messages::MesCode::BadSoundFormat), messages::MesNumber(messages::MesCode::UnsupportedSoundFormat)); code != 0) return code;
    if (std::memcmp(chunk, "DISP", 4) == 0)
        if (const int32_t code = SkipChunk(chunk, messages::MesNumber(messages::MesCode::UnsupportedSoundFormat), messages::MesNumber(messages::MesCode::FileReadError)); code != 0) return code;
    if (std::memcmp(chunk, "data", 4) != 0) return messages::MesNumber(messages::MesCode::BadSoundFormat);
    return 0;
}

int32_t TinfConvVoice::SkipChunk(uint8_t chunk[8], int32_t skipFailed, int32_t nextMissing) {
    if (!Skip(base::ReadLe32(chunk + 4))) return skipFailed;
    if (!ReadExact(chunk, 8)) return nextMissing;
    return 0;
}

size_t TinfConvVoice::Fetch(uint8_t* dest, size_t n) {
    if (!voc_) return std::fread(dest, 1, n, file_);
    size_t got = 0;
    while (got < n && vocRun_ < vocRuns_.size()) {
        const VocRun& run = vocRuns_[vocRun_];
        const size_t take = static_cast<size_t>(std::min<int64_t>(run.length - vocRunDone_, static_cast<int64_t>(n - got)));
        size_t done = take;
        if (run.offset < 0) {
            std::memset(dest + got, 0x80, take);  // unsigned 8-bit silence
        } else {
            if (std::fseek(file_, run.offset + static_cast<long>(vocRunDone_), SEEK_SET) != 0) return 0;
            done = std::fread(dest + got, 1, take, file_);
            if (std::ferror(file_)) return 0;
        }
        got += done;
        vocRunDone_ += static_cast<int64_t>(done);
        if (done < take) break;  // the file ends inside the block
        if (vocRunDone_ >= run.length) {
            ++vocRun_;
            vocRunDone_ = 0;
        }
    }
    return got;
}

void TinfConvVoice::ReadSamples(int8_t* dest, int32_t count) {
    if (count <= 0) return;
    if (remaining_ <= 0 || !file_) {
        hasData_ = false;
        std::memset(dest, 0, static_cast<size_t>(count));
        return;
    }
    const int64_t want = std::min<int64_t>(static_cast<int64_t>(step_) * count, remaining_);
    const size_t n = static_cast<size_t>(want);
    if (n > tempSize_) {
        void* grown = std::realloc(temp_, n);
        if (!grown) {
            ErrorCode = messages::MesNumber(messages::MesCode::InformerOutOfMemory);
            std::memset(dest, 0, static_cast<size_t>(count));
            return;
        }
        temp_ = static_cast<uint8_t*>(grown);
        tempSize_ = n;
    }
    const size_t got = Fetch(temp_, n);
    if (got < n && std::ferror(file_)) {
        ErrorCode = messages::MesNumber(messages::MesCode::FileReadError);
        std::memset(dest, 0, static_cast<size_t>(count));
        return;
    }
    // A data chunk that claims more than the file holds ends where the file ends.
    const int32_t frames = static_cast<int32_t>(got / static_cast<size_t>(step_));
    if (blockAlign_ == 1) {
        for (int32_t k = 0; k < frames; ++k) dest[k] = static_cast<int8_t>(temp_[static_cast<size_t>(k) * step_] ^ 0x80);
    } else {
        for (int32_t k = 0; k < frames; ++k) dest[k] = static_cast<int8_t>(temp_[static_cast<size_t>(k) * step_ + 1]);
    }
    if (frames < count) std::memset(dest + frames, 0, static_cast<size_t>(count - frames));
    remaining_ = got < n ? 0 : remaining_ - static_cast<int32_t>(n);
}

}  // namespace korvis::voice
