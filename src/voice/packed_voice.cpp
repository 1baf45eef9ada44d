/*
 * Collects a whole packed voice in memory and writes it out in one go in Finish. The constructor
 * writes the header. Callers then append silence, segments, coefficients and codes in file order.
 * BeginSegment reserves a count byte that EndSegment fills in afterwards. If the file cannot be
 * created, ErrorCode stays set, and Finish discards the file.
 */
#include "voice/packed_voice.h"

#include "messages/mes_code.h"

namespace korvis::voice {

TPackedVoice::TPackedVoice(const std::string& path, int32_t order, int32_t rate, uint8_t firstByte,
                           uint8_t rateCode)
    : order_(order), rate_(rate) {
    if (!file_.Create(path)) {
        ErrorCode = messages::MesNumber(messages::MesCode::CannotCreateOutput);
        return;
    }
    data_.reserve(4096);
    data_.push_back(firstByte);
    data_.push_back(static_cast<uint8_t>(order));
    data_.push_back(rateCode);
    data_.push_back(0);
}

void TPackedVoice::WriteCoefficients(const int8_t coef[3]) {
    for (int i = 0; i < 3; ++i) data_.push_back(static_cast<uint8_t>(coef[i]));
}

void TPackedVoice::WriteSilence(int32_t blocks, int32_t blockLen) {
    if (blocks <= 0) return;
    // Each silence byte counts units of 8 samples. For example, 300 units are written as 127, 127,
    // 46.
    int64_t units = static_cast<int64_t>(blocks) * blockLen / 8;
    while (units >= 127) {
        data_.push_back(127);
        units -= 127;
    }
    // A rest of 0 writes nothing: a 0x00 here would end the voice.
    if (units > 0) data_.push_back(static_cast<uint8_t>(units));
}

void TPackedVoice::BeginSegment() {
    marker_ = data_.size();
    data_.push_back(0);
}

void TPackedVoice::EndSegment(int32_t blocks) {
    // Turns the placeholder into 0x80 plus the count, the form the decoder reads as a code-block
    // item.
    if (marker_ < data_.size()) data_[marker_] = static_cast<uint8_t>(0x80 + blocks);
}

int64_t TPackedVoice::Finish() {
    data_.push_back(0);
    std::FILE* f = file_.file();
    // An earlier error, such as failed creation, also discards the file instead of writing it.
    if (ErrorCode != 0 || !f || std::fwrite(data_.data(), 1, data_.size(), f) != data_.size() || !file_.Commit()) {
        file_.Discard();
        if (ErrorCode == 0) ErrorCode = messages::MesNumber(messages::MesCode::FileWriteError);
        return -1;
    }
    return static_cast<int64_t>(data_.size());
}

}  // namespace korvis::voice
