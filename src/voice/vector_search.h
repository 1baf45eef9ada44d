#pragma once
// The packer's trellis search for one code block on the processor's vector unit. It chooses
// exactly the codes of the scalar search; it is only faster. Which kind of vector unit it uses
// is decided when the program runs, so one build serves every x86-64 processor.
#include <cstdint>

namespace korvis::voice {

// The decoder's state after the last decided code: where the next block's search starts from.
struct TrellisTail {
    int16_t y1 = 0, y2 = 0, y3 = 0;  // y1 the newest reconstruction
    uint16_t step = 32;
};

// One code block to search: the coefficients, the samples x[0..count-1] (readable up to
// x[count + depth - 2]), the state it starts from (left as it is after the last decided code),
// where its count / 4 bytes of 2-bit codes go (first code in bits 0-1), and where its count
// reconstructed samples go (may be null).
struct BlockJob {
    const int8_t* coef;
    const int8_t* x;
    TrellisTail* tail;
    uint8_t* codes;
    int8_t* recon;
};

// Searches the independent blocks jobs[0..jobCount-1], all of `count` samples (a multiple of
// 4) at depth 3..33. Two at a time go faster than one after the other.
using BlockSearch = void (*)(const BlockJob* jobs, int jobCount, int32_t count, int32_t depth);

// The vector units the search is written for; Best is the widest this processor has.
enum class VectorUnit { Best, Avx2, Avx512 };

// The search on that unit, or nullptr when this processor does not have it (or, for Best, has
// none of them).
BlockSearch VectorBlockSearch(VectorUnit unit = VectorUnit::Best);

// The name of the unit ("avx512", "avx2"), or "" when this processor does not have it.
const char* VectorUnitName(VectorUnit unit = VectorUnit::Best);

}  // namespace korvis::voice
