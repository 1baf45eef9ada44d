/*
 * Rebuilds signed 8-bit samples from a packed voice's item stream, in which a byte below 0x80 is a
 * silence run, a byte 0x80 + n brings n code blocks (3 coefficient bytes, then 60 bytes of 2-bit
 * codes each), and 0x00 ends the stream. DecodePackedVoice reads the rate code from the 4-byte
 * header and passes the rest to DecodePackedItems. The three previous reconstructions and the step
 * carry on from block to block and from segment to segment until a silence byte resets them.
 */
#include "voice/packed_decoder.h"

#include "messages/mes_code.h"
#include "voice/packer.h"

namespace korvis::voice {

namespace {
constexpr size_t kHeaderSize = 4;
constexpr size_t kCodeBlockBytes = 3 + 60;
constexpr size_t kCodeBlockSamples = 240;
constexpr size_t kSilenceUnit = 8;
}  // namespace

int32_t DecodePackedItems(const uint8_t* items, size_t size, size_t maxSamples, DecodedVoice& out, size_t* used) {
    out.samples.clear();
    out.coded.clear();
    int16_t y1 = 0, y2 = 0, y3 = 0;
    uint16_t step = 32;
    size_t pos = 0;
    while (pos < size) {
        const uint8_t item = items[pos++];
        if (item == 0) {
            if (used) *used = pos;
            return 0;
        }
        if (item < 0x80) {
            // For example, item 0x05 gives 5 x 8 = 40 zero samples.
            const size_t n = static_cast<size_t>(item) * kSilenceUnit;
            // Compares against the room left instead of adding. The size never exceeds maxSamples,
            // so the subtraction cannot wrap.
            if (n > maxSamples - out.samples.size()) return messages::MesNumber(messages::MesCode::BadSoundFormat);
            out.samples.insert(out.samples.end(), n, 0);
            // The next segment starts afresh.
            y1 = y2 = y3 = 0;
            step = 32;
            continue;
        }
        const size_t blocks = item - 0x80u;
        // For example, 0x82 needs 2 x 63 = 126 more bytes and gives 480 samples. Because pos never
        // passes size, size - pos stays non-negative.
        if (size - pos < blocks * kCodeBlockBytes) return messages::MesNumber(messages::MesCode::BadSoundFormat);
        if (blocks * kCodeBlockSamples > maxSamples - out.samples.size()) return messages::MesNumber(messages::MesCode::BadSoundFormat);
        for (size_t b = 0; b < blocks; ++b) {
            const int8_t coef[3] = {static_cast<int8_t>(items[pos]), static_cast<int8_t>(items[pos + 1]),
                                    static_cast<int8_t>(items[pos + 2])};
            pos += 3;
            for (size_t i = 0; i < 60; ++i) {
                const uint8_t byte = items[pos++];
                // Codes are taken from the lowest two bits upward, the order in which
                // TPackedVoice::WriteCode packs them.
                for (int k = 0; k < 4; ++k) {
                    const DecodeStep d = PredictAndStep(coef, y1, y2, y3, step, (byte >> (2 * k)) & 3);
                    y3 = y2;
                    y2 = y1;
                    y1 = d.y;
                    step = d.step;
                    out.samples.push_back(static_cast<int8_t>(d.y));
                    out.coded.push_back(static_cast<int8_t>(d.y));
                }
            }
        }
    }
    return messages::MesNumber(messages::MesCode::BadSoundFormat);  // no closing 0x00
}

int32_t DecodePackedVoice(const uint8_t* data, size_t size, DecodedVoice& out) {
    out.samples.clear();
    out.coded.clear();
    out.rateCode = 0;
    if (size < kHeaderSize + 1) return messages::MesNumber(messages::MesCode::BadSoundFormat);
    // The earlier header form, with first byte 16, has no rate code in byte 2.
    out.rateCode = data[0] == 16 ? 1 : data[2];
    // A file holds at most one sample per 2 bits of code, or 127 x 8 per silence byte.
    return DecodePackedItems(data + kHeaderSize, size - kHeaderSize, (size - kHeaderSize) * 127 * kSilenceUnit, out);
}

}  // namespace korvis::voice
