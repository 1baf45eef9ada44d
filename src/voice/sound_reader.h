#pragma once
// Reads one RIFF WAVE or Creative Voice file and delivers its samples as signed 8-bit mono at one
// of the three rates the informer plays (8000, 11025, 16000 Hz). Higher rates are brought down by
// keeping every n-th frame; of each kept frame only the high byte of the first sample is used.
//
// Two sample layouts are read: unsigned 8-bit mono, and signed 16-bit PCM of any channel count
// (the first channel is kept). Any other encoding, depth or layout is refused with 2024 rather than
// read as noise; the voice item then decodes such a file with a general decoder.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "voice/error_code.h"

namespace korvis::voice {

class TinfConvVoice : public TErrorCode {
public:
    TinfConvVoice() = default;
    ~TinfConvVoice() { Close(); }
    TinfConvVoice(const TinfConvVoice&) = delete;
    TinfConvVoice& operator=(const TinfConvVoice&) = delete;

    void SetFileName(const std::string& nativePath) { fileName_ = nativePath; }
    // Opens and checks the file; ErrorCode 0 on success, the file then positioned at the first
    // sample. On failure the file is closed.
    void Open();
    // Writes exactly `count` samples to dest; zeros once the data is used up.
    void ReadSamples(int8_t* dest, int32_t count);
    void Close();

    bool IsOpen() const { return file_ != nullptr; }
    bool HasData() const { return hasData_; }
    int32_t Remaining() const { return remaining_; }
    uint8_t RateClass() const { return rateClass_; }
    int32_t BlockAlign() const { return blockAlign_; }
    int32_t Step() const { return step_; }
    // The classic wave format record as read (or made up for a Creative Voice file).
    uint16_t FormatTag() const;
    uint16_t Channels() const;
    uint32_t SampleRate() const;
    uint16_t BitsPerSample() const;

private:
    // A stretch of 8-bit samples of a Creative Voice file: bytes at `offset`, or, for a silence
    // block (offset -1), that many samples of silence.
    struct VocRun {
        long offset;
        int64_t length;
    };

    // What the blocks of a Creative Voice file read so far say of its sound: the rate and coding
    // the first sound block fixes for all.
    struct VocSound {
        bool have = false;
        uint32_t rate = 0;
        uint8_t timeConstant = 0;
    };

    void OpenChecked();
    // The format checks and the block walk of each kind of file: 0, or the code to report.
    int32_t OpenVoc();
    int32_t ReadVocHeader(long& dataOffset);
    int32_t WalkVocBlocks(long pos, long size, VocSound& sound);
    int32_t ReadVocBlock(uint8_t type, long body, int64_t length, VocSound& sound);
    int32_t ReadVocSound(long body, int64_t length, VocSound& sound);
    int32_t ReadVocSoundNew(long body, int64_t length, VocSound& sound);
    void SetVocFormat(uint32_t rate);
    int32_t OpenRiff();
    int32_t ReadRiffFormat();
    int32_t FindDataChunk(uint8_t chunk[8]);
    // Passes over the chunk whose header is in `chunk` and reads the next header into it.
    int32_t SkipChunk(uint8_t chunk[8], int32_t skipFailed, int32_t nextMissing);
    bool ReadsRight() const;
    bool ReadExact(void* dest, size_t n);
    bool Skip(uint32_t n);
    long FileSize();
    // Up to n bytes of sample data from the current place: from the file for a WAVE file, across
    // the blocks for a Creative Voice file. Fewer at the end of the file; 0 with ferror on failure.
    size_t Fetch(uint8_t* dest, size_t n);

    std::string fileName_;
    std::FILE* file_ = nullptr;
    int32_t remaining_ = 0;
    uint8_t format_[200] = {};
    bool hasData_ = false;
    uint8_t rateClass_ = 0;
    int32_t blockAlign_ = 0;
    int32_t step_ = 0;
    uint8_t* temp_ = nullptr;
    size_t tempSize_ = 0;
    bool voc_ = false;
    std::vector<VocRun> vocRuns_;
    size_t vocRun_ = 0;       // the run Fetch takes from next
    int64_t vocRunDone_ = 0;  // bytes of that run already taken
};

}  // namespace korvis::voice
