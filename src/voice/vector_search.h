#pragma once
// The packer's trellis search for one code block on the processor's vector unit. It chooses
// exactly the codes of the scalar search; it is only faster. Which kind of vector unit it uses
// is decided when the program runs, so one build serves every x86-64 processor.
#include <cstdint>

// The decoder's state after the last decided code: where the next block's search starts from.
struct TrellisTail {
    int16_t y1 = 0, y2 = 0, y3 = 0;  // y1 the newest reconstruction
    uint16_t step = 32;
};

// Codes the `count` samples x[0..count-1] (x readable up to x[count + depth - 2]) with the
// coefficients `coef`, starting from `tail` and leaving in it the state after the last decided
// code. Writes count / 4 bytes of 2-bit codes (first code in bits 0-1) to `codes` and, when
// `recon` is not null, the count reconstructed samples. depth 3..33, count a multiple of 4.
using BlockSearch = void (*)(const int8_t coef[3], const int8_t* x, int32_t count, int32_t depth,
                             TrellisTail& tail, uint8_t* codes, int8_t* recon);

// The vector units the search is written for; Best is the widest this processor has.
enum class VectorUnit { Best, Avx2, Avx512 };

// The search on that unit, or nullptr when this processor does not have it (or, for Best, has
// none of them).
BlockSearch VectorBlockSearch(VectorUnit unit = VectorUnit::Best);

// The name of the unit ("avx512", "avx2"), or "" when this processor does not have it.
const char* VectorUnitName(VectorUnit unit = VectorUnit::Best);
