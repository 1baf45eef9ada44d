#pragma once
// The informer's voice packer: 2 bits per sample, adaptive 3-tap prediction with the codes chosen
// by a delayed-decision trellis search, and run counts for silence.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "voice/sound_reader.h"
#include "voice/error_code.h"
#include "voice/packed_voice.h"
#include "voice/vector_search.h"

namespace korvis::voice {

class TinfVoice : public TErrorCode {
public:
    // Sets ErrorCode: 2003 order not 3, 2005 no table rate matches, 2004 depth outside 3..40.
    TinfVoice(int32_t order, int32_t rate, int32_t depth);
    ~TinfVoice();
    TinfVoice(const TinfVoice&) = delete;
    TinfVoice& operator=(const TinfVoice&) = delete;

    // Packs the sound file inPath (native path) into outPath (native path, written under a
    // temporary name and renamed when complete). False on failure, ErrorCode says why.
    bool Pack(const std::string& outPath, const std::string& inPath);

    TinfConvVoice& Conv() { return conv_; }

    // Receives the reconstruction of every coded sample, in order, as the search decides it
    // (what the informer's decoder must reproduce). nullptr to stop.
    void SetReconstructionSink(std::vector<int8_t>* sink) { sink_ = sink; }

    // How the trellis is searched; every one chooses the same codes. Stepwise: every decision
    // walks the paths back and kills and rebates every later stage, as the search is defined
    // (always used for depths above kMaxPathDepth). Scalar: each node keeps its path in bits.
    // Vector: the candidates of a sample side by side on the processor's vector unit (the
    // scalar search where there is none). Kept selectable so that they can be compared.
    enum class Search { Stepwise, Scalar, Vector };
    void SetSearch(Search search) { search_ = search; }
    // The vector unit the vector search uses (the scalar search where the processor lacks it).
    void SetVectorUnit(VectorUnit unit) { unit_ = unit; }
    static constexpr int32_t kMaxPathDepth = 33;

    // The runs of sound between silences are coded side by side on up to `cores` threads of the
    // packing pool (0: as many as it has); the bytes are the same for every count.
    void SetCores(unsigned cores) { cores_ = cores; }

    // Sizes derived from the parameters.
    int32_t Order() const { return order_; }
    int32_t NominalRate() const { return nominal_; }
    int32_t Depth() const { return depth_; }
    int32_t BlockLen() const { return b_; }
    int32_t CodeLen() const { return l1_; }
    int32_t Margin() const { return l2_; }
    int32_t AnalysisLen() const { return n_; }
    int32_t StageCount() const { return stages_; }

private:
    struct Plan;
    bool Run();
    // Stores the first failure of the reader or the writer; true once anything failed.
    bool Failed();
    // One level block (in silence) or code block (in sound) of the first pass; false when a
    // flush on the way failed.
    bool Step(Plan& plan);
    void StartSound(Plan& plan);
    void NextSoundBlock(Plan& plan, bool testLevel);
    bool EndSound(Plan& plan);
    // What is left once the input ends: the last silence or segment end, the last flush, and
    // the file's end.
    bool Finish(Plan& plan);
    bool Flush(Plan& plan);
    int32_t Level(const int8_t* s) const;
    void ReadInput(int8_t* dest, int32_t count);
    void RotateRing();

    TinfConvVoice conv_;
    std::unique_ptr<TPackedVoice> out_;
    int32_t order_ = 0, nominal_ = 0, depth_ = 0;
    // Samples in: b_ a level block (silence is measured and written in these), l1_ a code block,
    // l2_ the look-ahead on each side of it, n_ the analysis buffer (l1_ + 2 x l2_); stages_ the
    // trellis stages kept.
    int32_t b_ = 0, l1_ = 0, l2_ = 0, n_ = 0, stages_ = 0;
    const std::vector<uint8_t>* window_ = nullptr;

    std::vector<int8_t> buf_;       // analysis buffer: history, code block, look-ahead
    std::vector<int8_t> ring_;      // three level blocks, oldest first
    int ringCount_ = 0;             // filled ring blocks (the newest ones)
    // Where the first pass is: in silence, at the block where a sound starts, in sound, or after
    // a quiet code block that may end the sound (the look-ahead decides).
    enum class State { Silence, SoundStarts, Sound, SoundMayEnd };
    State state_ = State::Silence;
    int32_t silence_ = 0;
    int32_t blocks_ = 0;
    Search search_ = Search::Vector;
    VectorUnit unit_ = VectorUnit::Best;
    unsigned cores_ = 0;
    std::vector<int8_t>* sink_ = nullptr;
};

// The Hann-like window of the analysis for length n (entries 0..n-1, then 40 zero bytes), built
// once per length and shared by every packer.
const std::vector<uint8_t>& PackerWindow(int32_t n);

// Linear prediction of one analysis block, as the packer does it: autocorrelations r[0..3] of the
// windowed signal solved in single precision. False when the recursion fails (coefficients kept).
bool SolvePredictor(const int32_t r[4], int8_t coef[3]);

// The smallest quantiser step, and the step every segment after silence starts with.
constexpr uint16_t kMinPackStep = 32;

// The 16-bit wrapped prediction sum c0*y1 + c1*y2 + c2*y3.
inline int16_t PredictionSum(const int8_t coef[3], int16_t y1, int16_t y2, int16_t y3) {
    return static_cast<int16_t>(coef[0] * y1 + coef[1] * y2 + coef[2] * y3);
}

// The step after code q: half again for bit 0 set, else three quarters, kept within 32..32767.
inline uint16_t NextStep(uint16_t step, uint8_t q) {
    const uint16_t s3 = static_cast<uint16_t>((3u * step) / 2);
    uint32_t ns = (q & 1) ? s3 : s3 / 2u;
    if (ns < kMinPackStep) ns = kMinPackStep;
    if (ns > 32767) ns = 32767;
    return static_cast<uint16_t>(ns);
}

// The output sample for prediction p, new step and code q (bit 1: step subtracted).
inline int16_t Reconstruct(int16_t p, uint16_t step, uint8_t q) {
    const int32_t delta = (q & 2) ? -static_cast<int32_t>(step) : static_cast<int32_t>(step);
    int32_t y = static_cast<int16_t>(p + delta) >> 6;
    if (y > 127) y = 127;
    if (y < -127) y = -127;
    return static_cast<int16_t>(y);
}

// One step of the informer's decoder: new step and output sample for code q, given the prediction
// history y1 (newest), y2, y3, the coefficients and the current step.
struct DecodeStep {
    uint16_t step;
    int16_t y;
};
inline DecodeStep PredictAndStep(const int8_t coef[3], int16_t y1, int16_t y2, int16_t y3, uint16_t step, uint8_t q) {
    const uint16_t ns = NextStep(step, q);
    return {ns, Reconstruct(PredictionSum(coef, y1, y2, y3), ns, q)};
}

}  // namespace korvis::voice
