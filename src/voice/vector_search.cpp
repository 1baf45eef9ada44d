#include "voice/vector_search.h"

#include <cstring>

#include "voice/packer.h"

// A sample's 16 candidates (4 surviving parents x 4 codes) are computed side by side, candidate
// c = 4 x parent + code in lane c. Which of them take the 4 slots is decided in two phases that
// give exactly the slot-by-slot placement: a candidate is placed (replacing the largest slot)
// exactly when fewer than four of the earlier candidates' metrics are at most its own, because
// the slots always hold the four smallest metrics seen so far. So one all-against-all comparison
// gives every verdict, and only the placed candidates (about a quarter) go through the ordered
// replacement, whose slot positions decide ties later on.
//
// Each survivor carries its last three reconstructions, so no stage is looked up while the
// trellis grows; a stage keeps only which candidate each slot took (its code) and the path bits
// say which slot of the decision stage each survivor descends from. The decided codes are run
// through the decoder once more to give their reconstructions and the next block's start.

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace {

constexpr int32_t kDeadMetric = 0x7fffffff;  // above any real metric: never placed, never counted
constexpr int kRing = 64;                     // stages remembered, a power of two above any depth

// The four survivors, compact.
struct Survivors {
    alignas(16) int16_t y1[4];
    alignas(16) int16_t y2[4];
    alignas(16) int16_t y3[4];
    alignas(16) uint16_t step[4];
    alignas(16) int32_t metric[4];
    uint64_t path[4];
    unsigned alive;  // bit per slot
};

// Lanes 4p..4p+3 set for every alive slot p.
constexpr uint16_t LiveLanes(unsigned alive) {
    return static_cast<uint16_t>(((alive & 1u) ? 0x000fu : 0u) | ((alive & 2u) ? 0x00f0u : 0u) |
                                 ((alive & 4u) ? 0x0f00u : 0u) | ((alive & 8u) ? 0xf000u : 0u));
}

// The slot with the largest metric, the lowest among equals.
inline int LargestSlot(const int32_t k[4]) {
    const int w01 = k[1] > k[0] ? 1 : 0;
    const int32_t m01 = k[1] > k[0] ? k[1] : k[0];
    const int w23 = k[3] > k[2] ? 3 : 2;
    const int32_t m23 = k[3] > k[2] ? k[3] : k[2];
    return m23 > m01 ? w23 : w01;
}

// The slot with the smallest metric, the lowest among equals.
inline int SmallestSlot(const int32_t k[4]) {
    const int b01 = k[1] < k[0] ? 1 : 0;
    const int32_t v01 = k[1] < k[0] ? k[1] : k[0];
    const int b23 = k[3] < k[2] ? 3 : 2;
    const int32_t v23 = k[3] < k[2] ? k[3] : k[2];
    return v23 < v01 ? b23 : b01;
}

// Second phase: the placed candidates (bits of `placed`, in order) take their slots. The first
// alive parent's four candidates are always placed and fill the slots in order.
inline void PlaceInOrder(unsigned placed, const int32_t* m, int chosen[4], int32_t k[4]) {
    const int first = __builtin_ctz(placed);
    for (int i = 0; i < 4; ++i) {
        chosen[i] = first + i;
        k[i] = m[first + i];
    }
    placed &= ~(0xfu << first);
    while (placed != 0) {
        const int c = __builtin_ctz(placed);
        placed &= placed - 1;
        const int w = LargestSlot(k);
        k[w] = m[c];
        chosen[w] = c;
    }
}

// Takes the new survivors from the chosen candidates, decides the oldest undecided sample and
// drops the survivors that do not descend from its node. Returns the decided code.
inline uint8_t Survive(Survivors& s, const int chosen[4], const int32_t k[4], const int16_t* recon,
                       const uint16_t* step, uint32_t* ring, int pos, int depth, bool decide) {
    Survivors n;
    uint32_t codes = 0;
    for (int i = 0; i < 4; ++i) {
        const int c = chosen[i];
        const int p = c >> 2;
        n.y1[i] = recon[c];
        n.y2[i] = s.y1[p];
        n.y3[i] = s.y2[p];
        n.step[i] = step[c];
        n.metric[i] = k[i];
        n.path[i] = (s.path[p] << 2) | static_cast<uint64_t>(p);
        codes |= static_cast<uint32_t>(c & 3) << (8 * i);
    }
    ring[pos] = codes;
    n.alive = 0xf;
    uint8_t code = 0;
    if (decide) {
        const int shift = 2 * (depth - 2);
        const int best = SmallestSlot(n.metric);
        const unsigned slot = static_cast<unsigned>(n.path[best] >> shift) & 3u;
        unsigned alive = 0;
        for (int i = 0; i < 4; ++i)
            alive |= (static_cast<unsigned>(n.path[i] >> shift) & 3u) == slot ? 1u << i : 0u;
        n.alive = alive;
        code = static_cast<uint8_t>(ring[(pos - (depth - 1)) & (kRing - 1)] >> (8 * slot)) & 3u;
    }
    s = n;
    return code;
}

struct alignas(32) DeadTable {
    int32_t lane[16][16];
    constexpr DeadTable() : lane{} {
        for (unsigned a = 0; a < 16; ++a)
            for (unsigned l = 0; l < 16; ++l)
                lane[a][l] = (LiveLanes(a) >> l) & 1u ? static_cast<int32_t>(0x80000000u) : kDeadMetric;
    }
};
// Per alive set: the lowest int32 for live lanes and the dead metric for the others, so that a
// lane-wise maximum marks the dead candidates.
constexpr DeadTable kDead{};

__attribute__((target("avx2"))) inline __m256i Replicate16(const int16_t v[4]) {
    // Lanes 4i..4i+3 get v[i].
    const __m256i spread = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 2, 3,  //
                                            4, 5, 4, 5, 4, 5, 4, 5, 6, 7, 6, 7, 6, 7, 6, 7);
    int64_t q;
    std::memcpy(&q, v, sizeof q);
    return _mm256_shuffle_epi8(_mm256_set1_epi64x(q), spread);
}

// The 16 candidates of a sample: their step, reconstruction and metric (dead parents' lanes get
// the dead metric).
struct Candidates {
    __m256i step, recon, mlo, mhi;
};

struct Consts {
    __m256i c0, c1, c2, sign, lo, hi, minStep, maxStep;
};

__attribute__((target("avx2"))) inline Consts MakeConsts(const int8_t coef[3]) {
    Consts k;
    k.c0 = _mm256_set1_epi16(coef[0]);
    k.c1 = _mm256_set1_epi16(coef[1]);
    k.c2 = _mm256_set1_epi16(coef[2]);
    k.sign = _mm256_setr_epi16(1, 1, -1, -1, 1, 1, -1, -1, 1, 1, -1, -1, 1, 1, -1, -1);
    k.lo = _mm256_set1_epi16(-127);
    k.hi = _mm256_set1_epi16(127);
    k.minStep = _mm256_set1_epi16(32);
    k.maxStep = _mm256_set1_epi16(32767);
    return k;
}

__attribute__((target("avx2"))) inline Candidates MakeCandidates(const Consts& k, const Survivors& s, int8_t x) {
    const __m256i y1 = Replicate16(s.y1);
    const __m256i y2 = Replicate16(s.y2);
    const __m256i y3 = Replicate16(s.y3);
    const __m256i st = Replicate16(reinterpret_cast<const int16_t*>(s.step));
    // The prediction sum wraps at 16 bits, as the low halves of the products do.
    const __m256i pred =
        _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(k.c0, y1), _mm256_mullo_epi16(k.c1, y2)),
                         _mm256_mullo_epi16(k.c2, y3));
    // 3 x step / 2 is at most 49150: it fits the unsigned lanes as step + step / 2.
    const __m256i s3 = _mm256_add_epi16(st, _mm256_srli_epi16(st, 1));
    const __m256i up = _mm256_min_epu16(s3, k.maxStep);
    const __m256i down = _mm256_max_epu16(_mm256_srli_epi16(s3, 1), k.minStep);
    Candidates c;
    c.step = _mm256_blend_epi16(down, up, 0xaa);  // codes 1 and 3 take the larger step
    __m256i y = _mm256_srai_epi16(_mm256_add_epi16(pred, _mm256_sign_epi16(c.step, k.sign)), 6);
    y = _mm256_max_epi16(_mm256_min_epi16(y, k.hi), k.lo);
    c.recon = y;
    const __m256i d = _mm256_sub_epi16(_mm256_set1_epi16(x), y);
    // |d| <= 255: zero-extended lanes square exactly in the signed multiply-add.
    const __m256i dlo = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(d));
    const __m256i dhi = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(d, 1));
    const __m256i spread = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
    const __m256i metric = _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(s.metric)));
    const __m256i plo = _mm256_permutevar8x32_epi32(metric, spread);
    const __m256i phi = _mm256_permutevar8x32_epi32(metric, _mm256_add_epi32(spread, _mm256_set1_epi32(2)));
    const int32_t* dead = kDead.lane[s.alive];
    c.mlo = _mm256_max_epi32(_mm256_add_epi32(plo, _mm256_madd_epi16(dlo, dlo)),
                             _mm256_load_si256(reinterpret_cast<const __m256i*>(dead)));
    c.mhi = _mm256_max_epi32(_mm256_add_epi32(phi, _mm256_madd_epi16(dhi, dhi)),
                             _mm256_load_si256(reinterpret_cast<const __m256i*>(dead + 8)));
    return c;
}

// Lanes of half h (candidates 8h..8h+7) whose candidate comes after candidate j.
__attribute__((target("avx2"))) inline __m256i After(int j, int h) {
    alignas(32) static const int32_t kRamp[16] = {0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1};
    int first = j - 8 * h + 1;  // the first lane after j
    first = first < 0 ? 0 : (first > 8 ? 8 : first);
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kRamp + 8 - first));
}

// First phase on AVX2: the candidates placed, as lane bits.
__attribute__((target("avx2"))) inline unsigned PlacedAvx2(const Candidates& c, unsigned alive) {
    alignas(32) int32_t m[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(m), c.mlo);
    _mm256_store_si256(reinterpret_cast<__m256i*>(m + 8), c.mhi);
    // -(number of earlier candidates with a larger metric), per lane.
    __m256i lo = _mm256_setzero_si256();
    __m256i hi = _mm256_setzero_si256();
#define KORVIS_EARLIER(j)                                                                          \
    {                                                                                              \
        const __m256i b = _mm256_set1_epi32(m[j]);                                                 \
        if ((j) < 7) lo = _mm256_add_epi32(lo, _mm256_and_si256(_mm256_cmpgt_epi32(b, c.mlo), After(j, 0))); \
        if ((j) < 8)                                                                               \
            hi = _mm256_add_epi32(hi, _mm256_cmpgt_epi32(b, c.mhi));                               \
        else                                                                                       \
            hi = _mm256_add_epi32(hi, _mm256_and_si256(_mm256_cmpgt_epi32(b, c.mhi), After(j, 1))); \
    }
    KORVIS_EARLIER(0) KORVIS_EARLIER(1) KORVIS_EARLIER(2) KORVIS_EARLIER(3) KORVIS_EARLIER(4)
    KORVIS_EARLIER(5) KORVIS_EARLIER(6) KORVIS_EARLIER(7) KORVIS_EARLIER(8) KORVIS_EARLIER(9)
    KORVIS_EARLIER(10) KORVIS_EARLIER(11) KORVIS_EARLIER(12) KORVIS_EARLIER(13) KORVIS_EARLIER(14)
#undef KORVIS_EARLIER
    // Candidate c has c earlier ones; placed when fewer than 4 of them are at most its metric,
    // that is when c - larger < 4.
    const __m256i limLo = _mm256_setr_epi32(4, 3, 2, 1, 0, -1, -2, -3);
    const __m256i limHi = _mm256_setr_epi32(-4, -5, -6, -7, -8, -9, -10, -11);
    const unsigned bits =
        static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(limLo, lo)))) |
        static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(limHi, hi)))) << 8;
    return bits & LiveLanes(alive);
}

__attribute__((target("avx2"))) void SearchBlockAvx2(const int8_t coef[3], const int8_t* x, int32_t count,
                                                     int32_t depth, TrellisTail& tail, uint8_t* codes,
                                                     int8_t* recon) {
    const Consts k = MakeConsts(coef);
    Survivors s{};
    s.y1[0] = tail.y1;
    s.y2[0] = tail.y2;
    s.y3[0] = tail.y3;
    s.step[0] = tail.step;
    s.alive = 1;
    uint32_t ring[kRing];
    alignas(32) int16_t ry[16];
    alignas(32) uint16_t rs[16];
    alignas(32) int32_t m[16];
    uint8_t byte = 0;
    const int32_t total = count + depth - 1;
    for (int32_t t = 0; t < total; ++t) {
        const Candidates c = MakeCandidates(k, s, x[t]);
        const unsigned placed = PlacedAvx2(c, s.alive);
        _mm256_store_si256(reinterpret_cast<__m256i*>(ry), c.recon);
        _mm256_store_si256(reinterpret_cast<__m256i*>(rs), c.step);
        _mm256_store_si256(reinterpret_cast<__m256i*>(m), c.mlo);
        _mm256_store_si256(reinterpret_cast<__m256i*>(m + 8), c.mhi);
        int chosen[4];
        int32_t kept[4];
        PlaceInOrder(placed, m, chosen, kept);
        const bool decide = t >= depth - 1;
        const uint8_t code = Survive(s, chosen, kept, ry, rs, ring, t & (kRing - 1), depth, decide);
        if (!decide) continue;
        const int32_t n = t - (depth - 1);
        const DecodeStep d = PredictAndStep(coef, tail.y1, tail.y2, tail.y3, tail.step, code);
        tail.y3 = tail.y2;
        tail.y2 = tail.y1;
        tail.y1 = d.y;
        tail.step = d.step;
        if (recon) recon[n] = static_cast<int8_t>(d.y);
        byte = static_cast<uint8_t>(byte | code << (2 * (n & 3)));
        if ((n & 3) == 3) {
            codes[n >> 2] = byte;
            byte = 0;
        }
    }
}

}  // namespace

BlockSearch VectorBlockSearch() {
    static const BlockSearch chosen = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") ? &SearchBlockAvx2 : static_cast<BlockSearch>(nullptr);
    }();
    return chosen;
}

const char* VectorSearchUnit() { return VectorBlockSearch() ? "avx2" : ""; }

#else

BlockSearch VectorBlockSearch() { return nullptr; }
const char* VectorSearchUnit() { return ""; }

#endif
