#include "voice/vector_search.h"

#include <vector>

#include "voice/packer.h"

// A sample's 16 candidates (4 surviving parents x 4 codes) are computed side by side, candidate
// c = 4 x parent + code in lane c. Which of them take the 4 slots is decided exactly as slot by
// slot, but on the slots' keys kept sorted: a candidate either takes the largest slot's place or
// changes nothing, in the same few instructions either way, so no verdict that follows the sound
// is ever a branch (see ChooseSlots).
//
// Each survivor carries its last three reconstructions, so no stage is looked up while the
// trellis grows. The AVX2 search keeps per stage which candidate each slot took and runs the
// decided codes through the decoder once more for their reconstructions and the next block's
// start; the AVX-512 search keeps each stage's keys, reconstructions and steps and looks the
// decided node up.

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace korvis::voice {

#if defined(__x86_64__) || defined(__i386__)

namespace {

constexpr int32_t kDeadMetric = 0x7fffffff;  // above any real metric: a dead candidate never takes a slot
constexpr int kRing = 64;                     // stages remembered, a power of two above any depth

// Lanes 4p..4p+3 set for every alive slot p.
constexpr uint16_t LiveLanes(unsigned alive) {
    return static_cast<uint16_t>(((alive & 1u) ? 0x000fu : 0u) | ((alive & 2u) ? 0x00f0u : 0u) |
                                 ((alive & 4u) ? 0x0f00u : 0u) | ((alive & 8u) ? 0xf000u : 0u));
}

// Lanes 4p..4p+3 set for every alive slot p, per alive set.
struct LiveTable {
    uint16_t lanes[16];
    constexpr LiveTable() : lanes{} {
        for (unsigned a = 0; a < 16; ++a) lanes[a] = LiveLanes(a);
    }
};
constexpr LiveTable kLive{};

// The four slots of the newest stage, each as its key (see ChooseSlots).
struct Slots {
    uint32_t k0, k1, k2, k3;
};
inline int SlotCandidate(uint32_t key) { return static_cast<int>(key & 15u); }

// The paths of the survivors and the codes of the stages still undecided.
struct Paths {
    uint64_t path[4] = {0, 0, 0, 0};  // slots of the ancestors, the parent's in the lowest two bits
    uint32_t ring[kRing] = {};        // per stage, the candidate each slot took, a byte per slot
};

// Records the new stage at ring position `pos` and, when `decide`, decides the oldest undecided
// sample: returns its code and leaves in `alive` the slots that descend from its node.
__attribute__((always_inline)) inline uint8_t Advance(Paths& p, const Slots& s, int pos, int depth, bool decide, unsigned& alive) {
    const int c0 = SlotCandidate(s.k0), c1 = SlotCandidate(s.k1), c2 = SlotCandidate(s.k2), c3 = SlotCandidate(s.k3);
    const uint64_t path0 = (p.path[c0 >> 2] << 2) | static_cast<uint64_t>(c0 >> 2);
    const uint64_t path1 = (p.path[c1 >> 2] << 2) | static_cast<uint64_t>(c1 >> 2);
    const uint64_t path2 = (p.path[c2 >> 2] << 2) | static_cast<uint64_t>(c2 >> 2);
    const uint64_t path3 = (p.path[c3 >> 2] << 2) | static_cast<uint64_t>(c3 >> 2);
    p.path[0] = path0;
    p.path[1] = path1;
    p.path[2] = path2;
    p.path[3] = path3;
    p.ring[pos] = static_cast<uint32_t>(c0) | static_cast<uint32_t>(c1) << 8 | static_cast<uint32_t>(c2) << 16 |
                  static_cast<uint32_t>(c3) << 24;
    alive = 0xf;
    if (!decide) return 0;
    // The newest slot with the smallest metric, the lowest among equals.
    const uint32_t v0 = (s.k0 & ~63u) | 0, v1 = (s.k1 & ~63u) | 1;
    const uint32_t v2 = (s.k2 & ~63u) | 2, v3 = (s.k3 & ~63u) | 3;
    const uint32_t a = v0 < v1 ? v0 : v1;
    const uint32_t b = v2 < v3 ? v2 : v3;
    const int best = static_cast<int>((a < b ? a : b) & 3);
    const int shift = 2 * (depth - 2);
    const uint64_t slot = (p.path[best] >> shift) & 3u;
    alive = (((path0 >> shift) & 3u) == slot ? 1u : 0u) | (((path1 >> shift) & 3u) == slot ? 2u : 0u) |
            (((path2 >> shift) & 3u) == slot ? 4u : 0u) | (((path3 >> shift) & 3u) == slot ? 8u : 0u);
    return static_cast<uint8_t>(p.ring[(pos - (depth - 1)) & (kRing - 1)] >> (8 * slot)) & 3u;
}

// Runs a decided code through the decoder: the reconstruction and the state for the next one.
inline int8_t Decode(const int8_t coef[3], TrellisTail& t, uint8_t code) {
    const DecodeStep d = PredictAndStep(coef, t.y1, t.y2, t.y3, t.step, code);
    t.y3 = t.y2;
    t.y2 = t.y1;
    t.y1 = d.y;
    t.step = d.step;
    return static_cast<int8_t>(d.y);
}

// Collects the decided codes four to a byte.
struct CodeBytes {
    uint8_t* out;
    uint8_t byte = 0;
    void Put(int32_t n, uint8_t code) {
        byte = static_cast<uint8_t>(byte | code << (2 * (n & 3)));
        if ((n & 3) == 3) {
            out[n >> 2] = byte;
            byte = 0;
        }
    }
};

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

struct alignas(32) FillingTable {
    int32_t lane[4][16];
    constexpr FillingTable() : lane{} {
        for (int p = 0; p < 4; ++p)
            for (int l = 0; l < 16; ++l) lane[p][l] = l / 4 == p ? -1 : 0;
    }
};
// Per first alive parent: all bits set in its four lanes, so that its candidates, which fill the
// slots, are not offered again.
constexpr FillingTable kFilling{};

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

// The survivors, each in the four lanes of its candidates.
struct Lanes {
    __m256i y1, y2, y3, step;
};

// Every survivor starts from where the block before left the trellis.
__attribute__((target("avx2"))) inline Lanes StartLanes(const TrellisTail& tail) {
    Lanes s;
    s.y1 = _mm256_set1_epi16(tail.y1);
    s.y2 = _mm256_set1_epi16(tail.y2);
    s.y3 = _mm256_set1_epi16(tail.y3);
    s.step = _mm256_set1_epi16(static_cast<int16_t>(tail.step));
    return s;
}

// The steps and reconstructions of the 16 candidates.
struct Candidates {
    __m256i step, recon;
};

__attribute__((target("avx2"))) inline Candidates MakeCandidates(const Consts& k, const Lanes& s) {
    // The prediction sum wraps at 16 bits, as the low halves of the products do.
    const __m256i pred = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_mullo_epi16(k.c0, s.y1), _mm256_mullo_epi16(k.c1, s.y2)), _mm256_mullo_epi16(k.c2, s.y3));
    // 3 x step / 2 is at most 49150: it fits the unsigned lanes as step + step / 2.
    const __m256i s3 = _mm256_add_epi16(s.step, _mm256_srli_epi16(s.step, 1));
    const __m256i up = _mm256_min_epu16(s3, k.maxStep);
    const __m256i down = _mm256_max_epu16(_mm256_srli_epi16(s3, 1), k.minStep);
    Candidates c;
    c.step = _mm256_blend_epi16(down, up, 0xaa);  // codes 1 and 3 take the larger step
    const __m256i y = _mm256_srai_epi16(_mm256_add_epi16(pred, _mm256_sign_epi16(c.step, k.sign)), 6);
    c.recon = _mm256_max_epi16(_mm256_min_epi16(y, k.hi), k.lo);
    return c;
}

// ---- Choosing the slots ----
//
// A slot's key is its metric (relative to the best survivor's, see below), then 3 - slot, then
// the candidate it took: metric << 6 | (3 - slot) << 4 | candidate. Keys are unique, and the
// largest is the slot with the largest metric, the lowest slot among equals: the one a better
// candidate replaces. The survivors' metrics are kept relative to the best one: the best
// survivor's four candidates are within 255^2 of it, so every survivor is too, and every
// candidate within twice that; a key fits 32 bits.

// The four keys, largest first.
__attribute__((target("avx2"))) inline __m128i SortDown(__m128i v) {
    __m128i w = _mm_shuffle_epi32(v, 0xb1);  // pairs (0, 1), (2, 3)
    v = _mm_blend_epi32(_mm_max_epu32(v, w), _mm_min_epu32(v, w), 0xa);
    w = _mm_shuffle_epi32(v, 0x4e);  // pairs (0, 2), (1, 3)
    v = _mm_blend_epi32(_mm_max_epu32(v, w), _mm_min_epu32(v, w), 0xc);
    w = _mm_shuffle_epi32(v, 0xd8);  // pair (1, 2)
    return _mm_blend_epi32(_mm_max_epu32(v, w), _mm_min_epu32(v, w), 0x4);
}

// A candidate whose key without a slot is `bare` offers itself to the slots, their keys sorted
// largest first. With the largest slot's tag its key is below the largest exactly when its metric
// is (among equal metrics the later candidate's key is the larger), and then it takes that slot:
// the largest key leaves, and each lane takes max(next lane, min(own lane, new key)). Otherwise
// nothing changes.
__attribute__((target("avx2"), always_inline)) inline __m128i Offer(__m128i order, uint32_t bare) {
    const __m128i tag = _mm_and_si128(_mm_shuffle_epi32(order, 0), _mm_set1_epi32(3 << 4));
    const __m128i key = _mm_or_si128(_mm_set1_epi32(static_cast<int32_t>(bare)), tag);
    return _mm_max_epu32(_mm_srli_si128(order, 4), _mm_min_epu32(order, key));
}

// The keys with `key` (in every lane) put in the lane of its slot.
__attribute__((target("avx2"), always_inline)) inline __m128i IntoSlot(__m128i keys, __m128i key) {
    const __m128i slotTags = _mm_setr_epi32(3 << 4, 2 << 4, 1 << 4, 0);
    return _mm_blendv_epi8(keys, key, _mm_cmpeq_epi32(_mm_and_si128(key, _mm_set1_epi32(3 << 4)), slotTags));
}

// The slots of a sample, as keys in slot order, chosen exactly as slot by slot: the first alive
// parent's four candidates fill them in order, and every later candidate with a smaller metric
// than the largest slot's replaces it. `bare`: every candidate's key without a slot (a dead one's
// above every live one's); `offered`: the same with the first alive parent's four (at `first`)
// above every live one too. Kept sorted, the slots take or refuse a candidate in the same few
// instructions without a branch, so that no verdict that follows the sound is mispredicted.
__attribute__((target("avx2"), always_inline)) inline __m128i ChooseSlots(const uint32_t* bare, uint32_t (&offered)[16],
                                                                        int first) {
    const __m128i slotTags = _mm_setr_epi32(3 << 4, 2 << 4, 1 << 4, 0);
    // Read back from memory: broadcasting from memory needs no shuffle, and the shuffle unit is
    // the busiest one here.
    __asm__("" : "+m"(offered));
    __m128i order = SortDown(_mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bare + first)), slotTags));
    // Candidates 0..3 are the first alive parent's or dead.
#pragma GCC unroll 12
    for (int cand = 4; cand < 16; ++cand) order = Offer(order, offered[cand]);
    // Back in slot order: each key goes to the lane its tag names.
    __m128i keys = order;
    keys = IntoSlot(keys, _mm_shuffle_epi32(order, 0x00));
    keys = IntoSlot(keys, _mm_shuffle_epi32(order, 0x55));
    keys = IntoSlot(keys, _mm_shuffle_epi32(order, 0xaa));
    return IntoSlot(keys, _mm_shuffle_epi32(order, 0xff));
}

// The smallest of the four lanes, in every lane.
__attribute__((target("avx2"))) inline __m128i AllMin(__m128i v) {
    v = _mm_min_epu32(v, _mm_shuffle_epi32(v, 0x4e));
    return _mm_min_epu32(v, _mm_shuffle_epi32(v, 0xb1));
}

// ---- AVX2 ----

// Lanes 4i..4i+3 get lane c_i of v (stored in `lanes`).
__attribute__((target("avx2"))) inline __m256i Pick(const int16_t* lanes, const Slots& s) {
    const __m256i spread = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 2, 3,  //
                                            4, 5, 4, 5, 4, 5, 4, 5, 6, 7, 6, 7, 6, 7, 6, 7);
    const uint64_t q = static_cast<uint64_t>(static_cast<uint16_t>(lanes[SlotCandidate(s.k0)])) |
                       static_cast<uint64_t>(static_cast<uint16_t>(lanes[SlotCandidate(s.k1)])) << 16 |
                       static_cast<uint64_t>(static_cast<uint16_t>(lanes[SlotCandidate(s.k2)])) << 32 |
                       static_cast<uint64_t>(static_cast<uint16_t>(lanes[SlotCandidate(s.k3)])) << 48;
    return _mm256_shuffle_epi8(_mm256_set1_epi64x(static_cast<int64_t>(q)), spread);
}

// One block's search in progress: what each sample's step starts from. Kept apart from the
// block's record so that it stays in registers (the record is written through byte pointers,
// which may alias anything in memory).
struct Search2 {
    Consts k;
    Lanes s;
    __m256i plo, phi;  // the survivors' relative metrics, each in the lanes of its candidates
    unsigned alive;    // the alive survivors' slots
    const int8_t* x;
};

// What a block's search keeps in memory.
struct Record2 {
    const BlockJob* job;
    Paths paths;
    CodeBytes out{nullptr};
    alignas(32) int16_t ry[16], rs[16], r1[16], r2[16];
    alignas(32) uint32_t bare[16], offered[16];
};

__attribute__((target("avx2"), always_inline)) inline void Start2(Search2& b, Record2& r, const BlockJob& job) {
    b.k = MakeConsts(job.coef);
    b.s = StartLanes(*job.tail);
    b.plo = _mm256_setzero_si256();
    b.phi = _mm256_setzero_si256();
    b.alive = 1;
    b.x = job.x;
    r.job = &job;
    r.paths = Paths{};
    r.out = CodeBytes{job.codes};
}

// Extends the trellis by sample t and, once it is deep enough, decides sample t - depth + 1.
__attribute__((target("avx2"), always_inline)) inline void Step2(Search2& b, Record2& r, int32_t t, int32_t depth) {
    const Candidates c = MakeCandidates(b.k, b.s);
    const __m256i d = _mm256_sub_epi16(_mm256_set1_epi16(b.x[t]), c.recon);
    // |d| <= 255: zero-extended lanes square exactly in the signed multiply-add.
    const __m256i dlo = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(d));
    const __m256i dhi = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(d, 1));
    const int32_t* dead = kDead.lane[b.alive];
    const __m256i mlo = _mm256_max_epi32(_mm256_add_epi32(b.plo, _mm256_madd_epi16(dlo, dlo)),
                                         _mm256_load_si256(reinterpret_cast<const __m256i*>(dead)));
    const __m256i mhi = _mm256_max_epi32(_mm256_add_epi32(b.phi, _mm256_madd_epi16(dhi, dhi)),
                                         _mm256_load_si256(reinterpret_cast<const __m256i*>(dead + 8)));
    const __m256i laneLo = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i laneHi = _mm256_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15);
    const __m256i bareLo = _mm256_or_si256(_mm256_slli_epi32(mlo, 6), laneLo);
    const __m256i bareHi = _mm256_or_si256(_mm256_slli_epi32(mhi, 6), laneHi);
    const int first = 4 * __builtin_ctz(b.alive);
    const int32_t* filling = kFilling.lane[first / 4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(r.bare), bareLo);
    _mm256_store_si256(reinterpret_cast<__m256i*>(r.bare + 8), bareHi);
    _mm256_store_si256(reinterpret_cast<__m256i*>(r.offered),
                       _mm256_or_si256(bareLo, _mm256_load_si256(reinterpret_cast<const __m256i*>(filling))));
    _mm256_store_si256(reinterpret_cast<__m256i*>(r.offered + 8),
                       _mm256_or_si256(bareHi, _mm256_load_si256(reinterpret_cast<const __m256i*>(filling + 8))));
    const __m128i keys = ChooseSlots(r.bare, r.offered, first);
    alignas(16) uint32_t kk[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(kk), keys);
    const Slots slots{kk[0], kk[1], kk[2], kk[3]};
    _mm256_store_si256(reinterpret_cast<__m256i*>(r.ry), c.recon);
    _mm256_store_si256(reinterpret_cast<__m256i*>(r.rs), c.step);
    _mm256_store_si256(reinterpret_cast<__m256i*>(r.r1), b.s.y1);
    _mm256_store_si256(reinterpret_cast<__m256i*>(r.r2), b.s.y2);
    b.s.y1 = Pick(r.ry, slots);
    b.s.y2 = Pick(r.r1, slots);
    b.s.y3 = Pick(r.r2, slots);
    b.s.step = Pick(r.rs, slots);
    const __m128i metric = _mm_srli_epi32(keys, 6);
    const __m256i kept = _mm256_castsi128_si256(_mm_sub_epi32(metric, AllMin(metric)));
    b.plo = _mm256_permutevar8x32_epi32(kept, _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1));
    b.phi = _mm256_permutevar8x32_epi32(kept, _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3));
    const bool decide = t >= depth - 1;
    const uint8_t code = Advance(r.paths, slots, t & (kRing - 1), depth, decide, b.alive);
    if (!decide) return;
    const int32_t n = t - (depth - 1);
    const int8_t y = Decode(r.job->coef, *r.job->tail, code);
    if (r.job->recon) r.job->recon[n] = y;
    r.out.Put(n, code);
}

// Two blocks are searched in one loop: each sample's search is a chain of dependent steps, and
// the processor overlaps the two chains.
__attribute__((target("avx2"))) void SearchBlockAvx2(const BlockJob* jobs, int jobCount, int32_t count,
                                                     int32_t depth) {
    const int32_t total = count + depth - 1;
    Record2 ra, rb;
    for (int i = 0; i < jobCount; i += 2) {
        Search2 a, b;
        Start2(a, ra, jobs[i]);
        if (i + 1 < jobCount) {
            Start2(b, rb, jobs[i + 1]);
            for (int32_t t = 0; t < total; ++t) {
                Step2(a, ra, t, depth);
                Step2(b, rb, t, depth);
            }
        } else {
            for (int32_t t = 0; t < total; ++t) Step2(a, ra, t, depth);
        }
    }
}

// ---- AVX-512 ----

#define KORVIS_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl")))

// One block's search in progress: what each sample's step starts from. Kept apart from the
// stages' record so that it stays in registers (the record is written through byte pointers,
// which may alias anything in memory).
struct Search512 {
    Consts k;
    Lanes s;
    __m512i parent;  // the survivors' relative metrics, each in the lanes of its candidates
    __mmask16 live;  // the lanes of the alive survivors' candidates
    __m256i paths;   // per slot, the slots of its ancestors, the parent's in the lowest two bits
    const int8_t* x;
};

// What a block's search keeps of its stages, and what it has decided.
struct Record512 {
    const BlockJob* job;
    int8_t* recon;    // the decided reconstructions (the job's, or `own`)
    uint8_t* codes;   // the decided codes, one a byte
    int decidedStage = 0, decidedSlot = 0;
    alignas(16) uint32_t key[kRing][4];  // per stage, the slots' keys
    alignas(32) int16_t y[kRing][16];    // per stage, the slots' reconstructions (lanes 4 x slot)
    alignas(32) int16_t step[kRing][16];
};

KORVIS_AVX512 inline __attribute__((always_inline)) void Start512(Search512& b, Record512& r, const BlockJob& job,
                                                                 int8_t* ownRecon, uint8_t* ownCodes) {
    b.k = MakeConsts(job.coef);
    b.s = StartLanes(*job.tail);
    b.parent = _mm512_setzero_si512();
    b.live = 0x000f;
    b.paths = _mm256_setzero_si256();
    b.x = job.x;
    r.job = &job;
    r.recon = job.recon ? job.recon : ownRecon;
    r.codes = ownCodes;
}

// Extends the trellis by sample t and, once it is deep enough, decides sample t - depth + 1.
KORVIS_AVX512 inline __attribute__((always_inline)) void Step512(Search512& b, Record512& r, int32_t t, int32_t depth) {
    const __m512i deadMetric = _mm512_set1_epi32(kDeadMetric);
    const __m512i laneIndex = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i tagBits = _mm_set1_epi32(3 << 4);
    const __m128i spread = _mm_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12);
    const __m512i spread32 = _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
    const int pos = t & (kRing - 1);

    const Candidates c = MakeCandidates(b.k, b.s);
    const __m256i d = _mm256_sub_epi16(_mm256_set1_epi16(b.x[t]), c.recon);
    // |d| <= 255: zero-extended lanes square exactly in the signed multiply-add.
    // (The zero-masking forms with every lane kept: GCC 12 warns about the plain ones.)
    const __mmask16 all = 0xffff;
    const __m512i dz = _mm512_maskz_cvtepu16_epi32(all, d);
    const __m512i mv = _mm512_mask_add_epi32(deadMetric, b.live, b.parent, _mm512_madd_epi16(dz, dz));

    // Per candidate, its key without a slot; the first alive parent's four fill the slots.
    const __m512i bare = _mm512_or_si512(_mm512_maskz_slli_epi32(all, mv, 6), laneIndex);
    const int first = __builtin_ctz(b.live);
    alignas(64) uint32_t filling[16], offered[16];
    _mm512_store_si512(filling, bare);
    _mm512_store_si512(offered, _mm512_mask_mov_epi32(bare, static_cast<__mmask16>(0xfu << first), _mm512_set1_epi32(-1)));
    const __m128i keys = ChooseSlots(filling, offered, first);
    _mm_store_si128(reinterpret_cast<__m128i*>(r.key[pos]), keys);

    // The survivors take their candidates' reconstructions, steps and metrics.
    const __m128i chosen = _mm_and_si128(keys, _mm_set1_epi32(15));
    const __m256i idx16 = _mm256_cvtepu8_epi16(_mm_shuffle_epi8(chosen, spread));
    b.s.y3 = _mm256_permutexvar_epi16(idx16, b.s.y2);
    b.s.y2 = _mm256_permutexvar_epi16(idx16, b.s.y1);
    b.s.y1 = _mm256_permutexvar_epi16(idx16, c.recon);
    b.s.step = _mm256_permutexvar_epi16(idx16, c.step);
    _mm256_store_si256(reinterpret_cast<__m256i*>(r.y[pos]), b.s.y1);
    _mm256_store_si256(reinterpret_cast<__m256i*>(r.step[pos]), b.s.step);
    // The best slot: the smallest metric, the lowest slot among equals (flipped tags sort so).
    const __m128i best = AllMin(_mm_xor_si128(keys, tagBits));
    const __m128i metrics = _mm_sub_epi32(_mm_srli_epi32(keys, 6), _mm_srli_epi32(best, 6));
    b.parent = _mm512_maskz_permutexvar_epi32(all, spread32, _mm512_zextsi128_si512(metrics));
    const __m256i parents = _mm256_cvtepu32_epi64(_mm_srli_epi32(chosen, 2));
    b.paths = _mm256_or_si256(_mm256_slli_epi64(_mm256_permutexvar_epi64(parents, b.paths), 2), parents);
    b.live = 0xffff;
    if (t < depth - 1) return;

    // The oldest undecided sample: the node the best survivor descends from. The survivors that
    // do not descend from it die.
    const __m128i shift = _mm_cvtsi32_si128(2 * (depth - 2));
    const __m256i ancestors = _mm256_and_si256(_mm256_srl_epi64(b.paths, shift), _mm256_set1_epi64x(3));
    const int bestSlot = (_mm_cvtsi128_si32(best) >> 4) & 3;
    const __m256i decided = _mm256_permutexvar_epi64(_mm256_set1_epi64x(bestSlot), ancestors);
    b.live = kLive.lanes[_mm256_cmpeq_epi64_mask(ancestors, decided)];
    const int slot = _mm_cvtsi128_si32(_mm256_castsi256_si128(decided));
    const int stage = (t - (depth - 1)) & (kRing - 1);
    const int32_t n = t - (depth - 1);
    r.codes[n] = static_cast<uint8_t>(r.key[stage][slot] & 3u);
    r.recon[n] = static_cast<int8_t>(r.y[stage][4 * slot]);
    r.decidedStage = stage;
    r.decidedSlot = slot;
}

// The block's codes four to a byte, and where the next block starts from.
KORVIS_AVX512 inline void Finish512(Record512& r, int32_t count) {
    for (int32_t i = 0; i < count; i += 4)
        r.job->codes[i / 4] = static_cast<uint8_t>(r.codes[i] | r.codes[i + 1] << 2 | r.codes[i + 2] << 4 | r.codes[i + 3] << 6);
    // The last decided node, its parent and grandparent (each node's candidate names its parent).
    TrellisTail& tail = *r.job->tail;
    int stage = r.decidedStage, slot = r.decidedSlot;
    tail.step = static_cast<uint16_t>(r.step[stage][4 * slot]);
    int16_t* y[3] = {&tail.y1, &tail.y2, &tail.y3};
    for (int16_t* out : y) {
        *out = r.y[stage][4 * slot];
        slot = static_cast<int>((r.key[stage][slot] & 15u) >> 2);
        stage = (stage - 1) & (kRing - 1);
    }
}

// Two blocks are searched in one loop: each sample's search is a chain of dependent steps, and
// the processor overlaps the two chains.
KORVIS_AVX512 void SearchBlockAvx512(const BlockJob* jobs, int jobCount, int32_t count, int32_t depth) {
    const int32_t total = count + depth - 1;
    std::vector<uint8_t> scratch(4 * static_cast<size_t>(count));
    int8_t* ownRecon[2] = {reinterpret_cast<int8_t*>(scratch.data()), reinterpret_cast<int8_t*>(scratch.data() + count)};
    uint8_t* ownCodes[2] = {scratch.data() + 2 * count, scratch.data() + 3 * count};
    Record512 ra, rb;
    for (int i = 0; i < jobCount; i += 2) {
        Search512 a, b;
        Start512(a, ra, jobs[i], ownRecon[0], ownCodes[0]);
        if (i + 1 < jobCount) {
            Start512(b, rb, jobs[i + 1], ownRecon[1], ownCodes[1]);
            for (int32_t t = 0; t < total; ++t) {
                Step512(a, ra, t, depth);
                Step512(b, rb, t, depth);
            }
            Finish512(rb, count);
        } else {
            for (int32_t t = 0; t < total; ++t) Step512(a, ra, t, depth);
        }
        Finish512(ra, count);
    }
}

#undef KORVIS_AVX512

}  // namespace

namespace {

struct Unit {
    BlockSearch search;
    const char* name;
};

struct Units {
    Unit avx2{nullptr, ""}, avx512{nullptr, ""};
    Units() {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2")) avx2 = {&SearchBlockAvx2, "avx2"};
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
            __builtin_cpu_supports("avx512vl"))
            avx512 = {&SearchBlockAvx512, "avx512"};
    }
    const Unit& Of(VectorUnit unit) const {
        switch (unit) {
            case VectorUnit::Avx2:
                return avx2;
            case VectorUnit::Avx512:
                return avx512;
            case VectorUnit::Best:
                break;
        }
        return avx512.search ? avx512 : avx2;
    }
};

const Units& TheUnits() {
    static const Units units;
    return units;
}

}  // namespace

BlockSearch VectorBlockSearch(VectorUnit unit) { return TheUnits().Of(unit).search; }

const char* VectorUnitName(VectorUnit unit) { return TheUnits().Of(unit).name; }

#else

BlockSearch VectorBlockSearch(VectorUnit) { return nullptr; }
const char* VectorUnitName(VectorUnit) { return ""; }

#endif

}  // namespace korvis::voice
