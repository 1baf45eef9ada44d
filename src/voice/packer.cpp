#include "voice/packer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "messages/mes_code.h"
#include "voice/sample_rates.h"
#include "voice/work_pool.h"

namespace korvis::voice {

namespace {

constexpr uint8_t kFirstByte = 32;
constexpr int32_t kMaxBlocksPerSegment = 127;
// Input held before its runs are coded and written: bounds the memory a long voice takes while
// leaving enough runs to share out among the cores.
constexpr size_t kFlushSamples = size_t{1} << 23;

}  // namespace

const std::vector<uint8_t>& PackerWindow(int32_t n) {
    static std::mutex mutex;
    static std::map<int32_t, std::vector<uint8_t>> tables;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = tables.find(n);
    if (it != tables.end()) return it->second;
    std::vector<uint8_t> w(static_cast<size_t>(n) + 40, 0);
    const float d = static_cast<float>(6.2831852 / (n - 1));
    const int32_t half = n / 2;
    for (int32_t i = 0; i < half; ++i) {
        const double x = static_cast<double>(i - half) * static_cast<double>(d);
        const float v = static_cast<float>(64.0 * std::sqrt(0.54 + 0.46 * std::cos(x)));
        const uint8_t e = static_cast<uint8_t>(static_cast<int32_t>(v));
        w[static_cast<size_t>(i)] = e;
        w[static_cast<size_t>(n - 1 - i)] = e;
    }
    return tables.emplace(n, std::move(w)).first->second;
}

bool SolvePredictor(const int32_t ri[4], int8_t coef[3]) {
    // Single precision, one rounding per operation: the coefficients must come out as the
    // informer's own tools compute them.
    const float r[4] = {static_cast<float>(ri[0]), static_cast<float>(ri[1]), static_cast<float>(ri[2]),
                        static_cast<float>(ri[3])};
    if (std::fabs(r[0]) < 0.00001f) return false;
    float c[3] = {0.0f, 0.0f, 0.0f};
    float g[3] = {0.0f, 0.0f, 0.0f};
    c[0] = r[1] / r[0];
    float e = r[0];
    for (int s = 1; s <= 2; ++s) {
        float alpha = r[s];
        for (int t = 1; t < s; ++t) alpha = alpha + g[t] * r[s - t];
        float beta = c[0] * r[s];
        for (int t = 1; t < s; ++t) beta = beta + c[t] * r[s - t];
        const float kappa = -alpha / e;
        e = e * (1.0f - kappa * kappa);
        if (!(e > 0.0f)) return false;  // also a zero or undefined residual energy
        g[s] = kappa;
        const float mu = (r[s + 1] - beta) / e;
        for (int t = 1; t <= s / 2; ++t) {
            const int u = s - t;
            const float old = g[t];
            g[t] = g[t] + kappa * g[u];
            if (t != u) g[u] = g[u] + kappa * old;
        }
        c[s] = mu;
        for (int t = 0; t < s; ++t) c[t] = c[t] + mu * g[s - t];
    }
    int8_t out[3];
    for (int i = 0; i < 3; ++i) {
        float v = c[i] * 64.0f;
        if (std::isnan(v)) return false;
        if (v > 127.0f) v = 127.0f;
        if (v < -127.0f) v = -127.0f;
        out[i] = static_cast<int8_t>(static_cast<int32_t>(v));
    }
    std::memcpy(coef, out, 3);
    return true;
}

TinfVoice::TinfVoice(int32_t order, int32_t rate, int32_t depth) : order_(order), depth_(depth) {
    if (order != 3) {
        ErrorCode = messages::MesNumber(messages::MesCode::BadPredictor);
        return;
    }
    int32_t match = 0;
    for (int32_t c : kSampleRates) {
        if (c - c / 8 < rate && rate < c + c / 8) {
            match = c;
            break;
        }
    }
    if (match == 0) {
        ErrorCode = messages::MesNumber(messages::MesCode::UnsupportedSampleRate);
        return;
    }
    if (depth < 3 || depth > 40) {
        ErrorCode = messages::MesNumber(messages::MesCode::BadTreeSize);
        return;
    }
    const int32_t k = (match + match / 8) / 1000;
    nominal_ = k * 1000;
    const int32_t half = (k + 1) / 2;
    b_ = 8 * half;
    l1_ = 40 * half;
    l2_ = 16 * half;
    n_ = l1_ + 2 * l2_;
    stages_ = depth + order + 2;
    try {
        buf_.assign(static_cast<size_t>(n_), 0);
        ring_.assign(3 * static_cast<size_t>(b_), 0);
    } catch (const std::bad_alloc&) {
        ErrorCode = messages::MesNumber(messages::MesCode::InformerOutOfMemory);
    }
}

TinfVoice::~TinfVoice() = default;

int32_t TinfVoice::Level(const int8_t* s) const {
    int32_t sum = 0;
    for (int32_t i = 0; i < b_; ++i) sum += s[i];
    const int32_t mean = sum / b_;
    int32_t acc = 0;
    for (int32_t i = 0; i < b_; ++i) {
        const int32_t d = s[i] - mean;
        acc += d * d;
    }
    return acc / b_;
}

void TinfVoice::ReadInput(int8_t* dest, int32_t count) {
    conv_.ReadSamples(dest, count);
    if (conv_.ErrorCode != 0 && ErrorCode == 0) ErrorCode = conv_.ErrorCode;
}

void TinfVoice::RotateRing() {
    std::memmove(ring_.data(), ring_.data() + b_, 2 * static_cast<size_t>(b_));
    if (ringCount_ < 3) ++ringCount_;
    ReadInput(ring_.data() + 2 * b_, b_);
}

namespace {

// A run of sound: from the block where a sound starts to the block where it ends or the input
// does. Its blocks carry the trellis on from one to the next, across segment splits; nothing
// carries over from one run to the next, so runs can be coded in any order.
struct SoundRun {
    std::vector<int8_t> input;  // the first block's analysis buffer, then each further block's new samples
    int32_t blocks = 0;
    std::vector<uint8_t> bytes;  // per block: 3 coefficient bytes, then its codes
    std::vector<int8_t> recon;   // the decided reconstructions, when asked for
};

// One run's blocks in turn: the analysis buffer of each, and its coefficients.
struct BlockFeed {
    SoundRun* run = nullptr;
    std::vector<int8_t> buf;       // analysis buffer: history, code block, look-ahead
    std::vector<int8_t> windowed;
    int8_t coef[3] = {64, 0, 0};
    TrellisTail tail;              // where the vector search goes on from
    int32_t next = 0;              // the block to come
    const int8_t* more = nullptr;  // its new samples

    void Start(SoundRun& r, int32_t n, int32_t l1, bool keepRecon) {
        run = &r;
        buf.assign(r.input.begin(), r.input.begin() + n);
        windowed.assign(static_cast<size_t>(n), 0);
        coef[0] = 64;
        coef[1] = 0;
        coef[2] = 0;
        tail = TrellisTail{};
        next = 0;
        more = r.input.data() + n;
        r.bytes.clear();
        r.bytes.reserve(static_cast<size_t>(r.blocks) * (3 + static_cast<size_t>(l1) / 4));
        r.recon.clear();
        if (keepRecon) r.recon.reserve(static_cast<size_t>(r.blocks) * static_cast<size_t>(l1));
    }
    bool Done() const { return run == nullptr || next == run->blocks; }

    // Moves on to the next block: fills the buffer, analyses it and writes its coefficients.
    void Advance(int32_t n, int32_t l1, const std::vector<uint8_t>& window) {
        if (next > 0) {
            std::memmove(buf.data(), buf.data() + l1, static_cast<size_t>(n - l1));
            std::memcpy(buf.data() + (n - l1), more, static_cast<size_t>(l1));
            more += l1;
        }
        ++next;
        const uint8_t* w = window.data();
        const int8_t* s = buf.data();
        int8_t* v = windowed.data();
        for (int32_t i = 0; i < n; ++i) v[i] = static_cast<int8_t>((s[i] * w[i]) >> 6);
        int32_t r[4];
        for (int j = 0; j < 4; ++j) {
            int32_t acc = 0;
            for (int32_t i = 0; i < n - j; ++i) acc += v[i] * v[i + j];
            r[j] = acc;
        }
        SolvePredictor(r, coef);
        for (int8_t c : coef) run->bytes.push_back(static_cast<uint8_t>(c));
    }
};

// Codes runs, one after another, or on the vector unit two side by side.
class RunCoder {
public:
    RunCoder(int32_t order, int32_t depth, int32_t l1, int32_t l2, int32_t n, int32_t stages,
             const std::vector<uint8_t>& window, TinfVoice::Search search, VectorUnit unit, bool keepRecon)
        : order_(order), depth_(depth), l1_(l1), l2_(l2), n_(n), stages_(stages), window_(window), keepRecon_(keepRecon) {
        if (search == TinfVoice::Search::Stepwise || depth > TinfVoice::kMaxPathDepth)
            stepwise_ = true;
        else if (search == TinfVoice::Search::Vector)
            vector_ = VectorBlockSearch(unit);
    }

    // Codes runs[i] for every i taken from `next`, until none is left.
    void Code(std::vector<SoundRun>& runs, std::atomic<size_t>& next) {
        auto take = [&]() -> SoundRun* {
            const size_t i = next.fetch_add(1);
            return i < runs.size() ? &runs[i] : nullptr;
        };
        if (vector_) {
            CodeSideBySide(take);
            return;
        }
        trellis_.assign(static_cast<size_t>(stages_), Stage{});
        BlockFeed& f = feed_[0];
        for (SoundRun* run; (run = take()) != nullptr;) {
            f.Start(*run, n_, l1_, keepRecon_);
            out_ = &run->bytes;
            recon_ = keepRecon_ ? &run->recon : nullptr;
            firstBlock_ = true;
            while (!f.Done()) {
                f.Advance(n_, l1_, window_);
                if (stepwise_)
                    Search<true>();
                else
                    Search<false>();
            }
        }
    }

private:
    struct Node {
        bool alive = false;
        uint8_t code = 0;
        uint16_t step = 0;
        uint8_t parent = 0;
        int32_t error = 0;
        int32_t metric = 0;
        int16_t recon = 0;
        uint64_t path = 0;  // slots of the ancestors, the parent's in the lowest two bits
    };
    struct Stage {
        std::array<Node, 4> slot;
    };

    template <class Take>
    void CodeSideBySide(Take take) {
        for (;;) {
            BlockJob jobs[2];
            int count = 0;
            for (BlockFeed& f : feed_) {
                if (f.Done()) {
                    SoundRun* run = take();
                    if (!run) {
                        f.run = nullptr;
                        continue;
                    }
                    f.Start(*run, n_, l1_, keepRecon_);
                }
                f.Advance(n_, l1_, window_);
                std::vector<uint8_t>& bytes = f.run->bytes;
                bytes.resize(bytes.size() + static_cast<size_t>(l1_) / 4);
                int8_t* recon = nullptr;
                if (keepRecon_) {
                    std::vector<int8_t>& r = f.run->recon;
                    r.resize(r.size() + static_cast<size_t>(l1_));
                    recon = r.data() + (r.size() - static_cast<size_t>(l1_));
                }
                jobs[count++] = {f.coef, f.buf.data() + l2_, &f.tail, bytes.data() + (bytes.size() - static_cast<size_t>(l1_) / 4), recon};
            }
            if (count == 0) return;
            vector_(jobs, count, l1_, depth_);
        }
    }

    // The candidates of one sample: four per alive parent in slot order (code = index % 4).
    struct Candidates {
        int32_t metric[16];
        int16_t recon[16];
        uint16_t step[16];
        uint8_t parentOf[4];  // the parent slot of each group of four
        int count = 0;
    };
    // The four candidates kept so far while choosing, slot by slot: metric and candidate index.
    // Plain scalars so that the compiler keeps them in registers.
    struct Kept {
        int32_t k0, k1, k2, k3;
        int c0, c1, c2, c3;
    };

    template <bool kStepwise>
    void Search();
    template <bool kStepwise>
    void Extend(int8_t x);
    template <bool kStepwise>
    void Decide();

    // The steps of Extend and Decide; each runs once or more per sample, so each is inlined.
    __attribute__((always_inline)) static inline void Gather(Candidates& cand, const int8_t coef[3], int8_t x,
                                                             const Stage& ps, const Stage& ps2, const Stage& ps3);
    __attribute__((always_inline)) static inline void Choose(const int32_t metric[16], int count, int chosen[4]);
    __attribute__((always_inline)) static inline void Offer(Kept& kept, int c, int32_t m);
    template <bool kStepwise>
    __attribute__((always_inline)) static inline void Place(Stage& st, const Stage& ps, const Candidates& cand,
                                                            const int chosen[4]);
    __attribute__((always_inline)) static inline int BestSlot(const Stage& last);
    __attribute__((always_inline)) inline int WalkBack(int slot) const;
    __attribute__((always_inline)) inline void Rebate(int32_t error);
    __attribute__((always_inline)) static inline void KeepThrough(Stage& last, int shift, int slot);

    void PutCode(uint8_t q) {
        bits_ = static_cast<uint8_t>(bits_ | (q & 3) << bitCount_);
        bitCount_ += 2;
        if (bitCount_ == 8) {
            out_->push_back(bits_);
            bits_ = 0;
            bitCount_ = 0;
        }
    }

    int32_t order_, depth_, l1_, l2_, n_, stages_;
    const std::vector<uint8_t>& window_;
    bool keepRecon_;
    bool stepwise_ = false;
    BlockSearch vector_ = nullptr;

    BlockFeed feed_[2];
    std::vector<Stage> trellis_;
    int newest_ = 0, decision_ = 0;
    bool firstBlock_ = false;
    std::vector<uint8_t>* out_ = nullptr;
    std::vector<int8_t>* recon_ = nullptr;
    uint8_t bits_ = 0;
    int bitCount_ = 0;
};

// Without the stepwise rebates a metric is the sum of the errors along the whole path instead of
// the part after the decided node. Every node alive in one stage shares the decided nodes, so
// both forms differ by the same amount within a stage and every comparison comes out the same;
// the sums start again from 0 at each block, which keeps them far from overflowing.
template <bool kStepwise>
void RunCoder::Search() {
    if (firstBlock_) {
        Node start;
        start.alive = true;
        start.step = kMinPackStep;
        for (int st = 0; st < order_; ++st) {
            trellis_[static_cast<size_t>(st)] = Stage{};
            trellis_[static_cast<size_t>(st)].slot[0] = start;
        }
        newest_ = order_ - 1;
        decision_ = order_;
        firstBlock_ = false;
    } else {
        // What was searched beyond the previous block used its coefficients: search again from
        // the last decided node, the only one alive in its stage.
        newest_ = (decision_ + stages_ - 1) % stages_;
        if constexpr (!kStepwise)
            for (Node& n : trellis_[static_cast<size_t>(newest_)].slot) n.metric = 0;
    }
    const int8_t* x = feed_[0].buf.data() + l2_;
    for (int32_t j = 0; j < depth_; ++j) Extend<kStepwise>(x[j]);
    Decide<kStepwise>();
    for (int32_t n = 1; n < l1_; ++n) {
        Extend<kStepwise>(x[n + depth_ - 1]);
        Decide<kStepwise>();
    }
}

template <bool kStepwise>
void RunCoder::Extend(int8_t x) {
    const int prev = newest_;
    const int prev2 = prev == 0 ? stages_ - 1 : prev - 1;
    const int prev3 = prev2 == 0 ? stages_ - 1 : prev2 - 1;
    newest_ = newest_ + 1 == stages_ ? 0 : newest_ + 1;
    Stage& st = trellis_[static_cast<size_t>(newest_)];
    const Stage& ps = trellis_[static_cast<size_t>(prev)];
    // All candidates first, then their placement on metrics alone: only the nodes that stay are
    // written.
    Candidates cand;
    Gather(cand, feed_[0].coef, x, ps, trellis_[static_cast<size_t>(prev2)], trellis_[static_cast<size_t>(prev3)]);
    int chosen[4] = {0, 1, 2, 3};
    if (cand.count > 4) Choose(cand.metric, cand.count, chosen);
    Place<kStepwise>(st, ps, cand, chosen);
}

void RunCoder::Gather(Candidates& cand, const int8_t coef[3], int8_t x, const Stage& ps, const Stage& ps2,
                      const Stage& ps3) {
    int groups = 0;
    for (int p = 0; p < 4; ++p) {
        const Node& pn = ps.slot[p];
        if (!pn.alive) continue;
        const Node& gp = ps2.slot[pn.parent];
        const int16_t y3 = ps3.slot[gp.parent].recon;
        const int16_t pred = PredictionSum(coef, pn.recon, gp.recon, y3);
        const uint16_t steps[2] = {NextStep(pn.step, 0), NextStep(pn.step, 1)};
        cand.parentOf[groups] = static_cast<uint8_t>(p);
        for (uint8_t q = 0; q < 4; ++q) {
            const int c = groups * 4 + q;
            cand.step[c] = steps[q & 1];
            cand.recon[c] = Reconstruct(pred, cand.step[c], q);
            const int32_t d = x - cand.recon[c];
            cand.metric[c] = pn.metric + d * d;
        }
        ++groups;
    }
    cand.count = groups * 4;
}

void RunCoder::Choose(const int32_t metric[16], int count, int chosen[4]) {
    // Kept in registers and chosen without branches where the compiler allows: which candidate
    // replaces which slot follows the sound and would defeat branch prediction.
    Kept kept{metric[0], metric[1], metric[2], metric[3], 0, 1, 2, 3};
    for (int c = 4; c < count; ++c) Offer(kept, c, metric[c]);
    chosen[0] = kept.c0;
    chosen[1] = kept.c1;
    chosen[2] = kept.c2;
    chosen[3] = kept.c3;
}

void RunCoder::Offer(Kept& kept, int c, int32_t m) {
    // The slot a candidate may replace: the largest metric, the lowest slot among equals.
    const int w01 = kept.k1 > kept.k0 ? 1 : 0;
    const int32_t m01 = kept.k1 > kept.k0 ? kept.k1 : kept.k0;
    const int w23 = kept.k3 > kept.k2 ? 3 : 2;
    const int32_t m23 = kept.k3 > kept.k2 ? kept.k3 : kept.k2;
    const int worst = m23 > m01 ? w23 : w01;
    const int32_t largest = m23 > m01 ? m23 : m01;
    const int target = largest > m ? worst : -1;
    kept.k0 = target == 0 ? m : kept.k0;
    kept.c0 = target == 0 ? c : kept.c0;
    kept.k1 = target == 1 ? m : kept.k1;
    kept.c1 = target == 1 ? c : kept.c1;
    kept.k2 = target == 2 ? m : kept.k2;
    kept.c2 = target == 2 ? c : kept.c2;
    kept.k3 = target == 3 ? m : kept.k3;
    kept.c3 = target == 3 ? c : kept.c3;
}

template <bool kStepwise>
void RunCoder::Place(Stage& st, const Stage& ps, const Candidates& cand, const int chosen[4]) {
    const int filled = cand.count < 4 ? cand.count : 4;
    for (int i = 0; i < 4; ++i) {
        Node& nn = st.slot[i];
        if (i >= filled) {
            nn.alive = false;
            continue;
        }
        const int c = chosen[i];
        const int p = cand.parentOf[c / 4];
        const Node& pn = ps.slot[p];
        nn.alive = true;
        nn.code = static_cast<uint8_t>(c % 4);
        nn.step = cand.step[c];
        nn.parent = static_cast<uint8_t>(p);
        nn.metric = cand.metric[c];
        nn.recon = cand.recon[c];
        if constexpr (kStepwise) {
            nn.error = cand.metric[c] - pn.metric;
        } else {
            nn.path = (pn.path << 2) | static_cast<uint64_t>(p);
        }
    }
}

template <bool kStepwise>
void RunCoder::Decide() {
    Stage& last = trellis_[static_cast<size_t>(newest_)];
    const int best = BestSlot(last);
    // The decided node is depth - 1 stages back from the newest.
    const int shift = 2 * (depth_ - 2);
    int slot;
    if constexpr (kStepwise)
        slot = WalkBack(best);
    else
        slot = static_cast<int>((last.slot[best].path >> shift) & 3u);
    Stage& ds = trellis_[static_cast<size_t>(decision_)];
    for (int i = 0; i < 4; ++i)
        if (i != slot) ds.slot[i].alive = false;
    const Node decided = ds.slot[slot];
    if constexpr (kStepwise)
        Rebate(decided.error);
    else
        KeepThrough(last, shift, slot);
    PutCode(decided.code);
    if (recon_) recon_->push_back(static_cast<int8_t>(decided.recon));
    decision_ = decision_ + 1 == stages_ ? 0 : decision_ + 1;
}

int RunCoder::BestSlot(const Stage& last) {
    int best = -1;
    for (int i = 0; i < 4; ++i)
        if (last.slot[i].alive && (best < 0 || last.slot[i].metric < last.slot[best].metric)) best = i;
    return best < 0 ? 0 : best;
}

// The slot of the decided stage that the newest stage's `slot` descends from.
int RunCoder::WalkBack(int slot) const {
    // Stage indexes wrap by hand: a division per step would cost more than the search itself.
    int stage = newest_;
    for (int32_t k = 0; k < depth_ - 1; ++k) {
        slot = trellis_[static_cast<size_t>(stage)].slot[slot].parent;
        stage = stage == 0 ? stages_ - 1 : stage - 1;
    }
    return slot;
}

// Kills every later node that no longer descends from the decided one and takes the decided
// node's error off the metric of every node that does.
void RunCoder::Rebate(int32_t error) {
    int before = decision_;
    int cur = decision_;
    for (int32_t k = 1; k < depth_; ++k) {
        cur = cur + 1 == stages_ ? 0 : cur + 1;
        Stage& cs = trellis_[static_cast<size_t>(cur)];
        const Stage& bs = trellis_[static_cast<size_t>(before)];
        // Without branches: which nodes survive follows the sound and defeats prediction.
        for (Node& n : cs.slot) {
            const bool keep = n.alive && bs.slot[n.parent].alive;
            n.alive = keep;
            n.metric -= keep ? error : 0;
        }
        before = cur;
    }
}

// Only the newest stage is extended from; a node in it lives on when its path passes through
// the decided node.
void RunCoder::KeepThrough(Stage& last, int shift, int slot) {
    for (Node& n : last.slot) n.alive = n.alive && static_cast<int>((n.path >> shift) & 3u) == slot;
}

}  // namespace

// What the first pass found, in file order: silence, segment markers and the code blocks of each
// run, which are coded afterwards, runs side by side, and then written in this order.
struct TinfVoice::Plan {
    enum class Kind { Silence, Begin, End, Blocks };
    struct Item {
        Kind kind;
        int32_t value;    // level blocks of silence, blocks in the segment, or code blocks
        size_t run = 0;   // the run the code blocks belong to
    };
    std::vector<Item> items;
    std::vector<SoundRun> runs;
    size_t held = 0;  // input samples held in the runs

    void Add(Kind kind, int32_t value) { items.push_back({kind, value, 0}); }
    void StartRun(const std::vector<int8_t>& analysis) {
        runs.emplace_back();
        runs.back().input = analysis;
        held += analysis.size();
        AddBlock();
    }
    void ContinueRun(const int8_t* samples, int32_t count) {
        std::vector<int8_t>& in = runs.back().input;
        in.insert(in.end(), samples, samples + count);
        held += static_cast<size_t>(count);
        AddBlock();
    }
    void AddBlock() {
        const size_t run = runs.size() - 1;
        ++runs.back().blocks;
        if (!items.empty() && items.back().kind == Kind::Blocks && items.back().run == run)
            ++items.back().value;
        else
            items.push_back({Kind::Blocks, 1, run});
    }
};

bool TinfVoice::Pack(const std::string& outPath, const std::string& inPath) {
    if (ErrorCode != 0 && n_ == 0) return false;  // the constructor failed
    ErrorCode = 0;
    conv_.ErrorCode = 0;
    conv_.SetFileName(inPath);
    conv_.Open();
    ErrorCode = conv_.ErrorCode;
    if (ErrorCode != 0) return false;
    bool ok = false;
    try {
        window_ = &PackerWindow(n_);
        out_ = std::make_unique<TPackedVoice>(outPath, order_, nominal_, kFirstByte, conv_.RateClass());
        if (out_->ErrorCode != 0) {
            ErrorCode = out_->ErrorCode;
        } else {
            ok = Run();
        }
    } catch (const std::bad_alloc&) {
        ErrorCode = messages::MesNumber(messages::MesCode::InformerOutOfMemory);
        ok = false;
    }
    out_.reset();  // a writer not finished removes its temporary file
    conv_.Close();
    return ok;
}

// The first pass: follows the levels to find where sounds start and end, as the coder must, and
// collects each run's samples; Flush codes and writes what was collected.
bool TinfVoice::Run() {
    Plan plan;
    state_ = State::Silence;
    silence_ = 0;
    ringCount_ = 0;
    blocks_ = 0;
    while (!Failed()) {
        if (conv_.Remaining() <= 0 || !conv_.HasData()) return Finish(plan);
        if (!Step(plan)) return false;
    }
    return false;
}

bool TinfVoice::Failed() {
    if (ErrorCode != 0) return true;
    if (out_->ErrorCode == 0 && conv_.ErrorCode == 0) return false;
    ErrorCode = out_->ErrorCode != 0 ? out_->ErrorCode : conv_.ErrorCode;
    return true;
}

bool TinfVoice::Step(Plan& plan) {
    switch (state_) {
        case State::Silence:
            RotateRing();
            if (Level(ring_.data() + 2 * b_) >= 1) state_ = State::SoundStarts;
            ++silence_;
            return true;
        case State::SoundStarts:
            StartSound(plan);
            return true;
        case State::SoundMayEnd:
            if (Level(buf_.data() + l2_ + l1_) <= 1) return EndSound(plan);
            state_ = State::Sound;
            NextSoundBlock(plan, false);
            return true;
        case State::Sound:
            NextSoundBlock(plan, true);
            return true;
    }
    return true;
}

void TinfVoice::StartSound(Plan& plan) {
    RotateRing();
    state_ = State::Sound;
    if (silence_ - 2 > 0) plan.Add(Plan::Kind::Silence, silence_ - 2);
    plan.Add(Plan::Kind::Begin, 0);
    // The analysis buffer: silence for the history, then the level blocks that led up to the
    // sound (silence for those not read yet), then the rest of the code block and its look-ahead.
    int8_t* p = buf_.data();
    std::memset(p, 0, static_cast<size_t>(l2_));
    p += l2_;
    for (int slot = 0; slot < 3; ++slot, p += b_) {
        if (slot < 3 - ringCount_)
            std::memset(p, 0, static_cast<size_t>(b_));
        else
            std::memcpy(p, ring_.data() + slot * b_, static_cast<size_t>(b_));
    }
    ReadInput(p, l1_ - 3 * b_ + l2_);
    blocks_ = 1;
    plan.StartRun(buf_);
}

void TinfVoice::NextSoundBlock(Plan& plan, bool testLevel) {
    std::memmove(buf_.data(), buf_.data() + l1_, static_cast<size_t>(n_ - l1_));
    ReadInput(buf_.data() + (n_ - l1_), l1_);
    if (blocks_ == kMaxBlocksPerSegment) {
        plan.Add(Plan::Kind::End, blocks_);
        plan.Add(Plan::Kind::Begin, 0);
        blocks_ = 0;
    }
    if (testLevel && Level(buf_.data() + l2_) <= 1) state_ = State::SoundMayEnd;
    ++blocks_;
    plan.ContinueRun(buf_.data() + (n_ - l1_), l1_);
}

bool TinfVoice::EndSound(Plan& plan) {
    state_ = State::Silence;
    plan.Add(Plan::Kind::End, blocks_);
    ringCount_ = 0;
    silence_ = 2;  // the look-ahead dropped with the sound is two level blocks
    return plan.held < kFlushSamples || Flush(plan);
}

bool TinfVoice::Finish(Plan& plan) {
    if (state_ == State::Silence || state_ == State::SoundStarts) {
        if (silence_ > 0) plan.Add(Plan::Kind::Silence, silence_);
    } else {
        plan.Add(Plan::Kind::End, blocks_);
    }
    if (!Flush(plan)) return false;
    if (out_->Finish() < 0) {
        ErrorCode = out_->ErrorCode;
        return false;
    }
    return true;
}

// Codes the collected runs side by side and writes everything collected, in order.
bool TinfVoice::Flush(Plan& plan) {
    const bool keepRecon = sink_ != nullptr;
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    // Each thread takes the next run whenever it is free; as many as there are runs at most.
    const unsigned threads = cores_ != 0 ? cores_ : PoolThreads();
    ParallelFor(std::min<size_t>(threads, plan.runs.size()), threads, [&](size_t) {
        try {
            RunCoder coder(order_, depth_, l1_, l2_, n_, stages_, *window_, search_, unit_, keepRecon);
            coder.Code(plan.runs, next);
        } catch (const std::bad_alloc&) {
            failed = true;
            next = plan.runs.size();  // the others stop too
        }
    });
    if (failed) {
        ErrorCode = messages::MesNumber(messages::MesCode::InformerOutOfMemory);
        return false;
    }
    const size_t blockBytes = 3 + static_cast<size_t>(l1_) / 4;
    std::vector<size_t> written(plan.runs.size(), 0);
    for (const Plan::Item& item : plan.items) {
        switch (item.kind) {
            case Plan::Kind::Silence:
                out_->WriteSilence(item.value, b_);
                break;
            case Plan::Kind::Begin:
                out_->BeginSegment();
                break;
            case Plan::Kind::End:
                out_->EndSegment(item.value);
                break;
            case Plan::Kind::Blocks: {
                const SoundRun& run = plan.runs[item.run];
                const size_t from = written[item.run];
                const size_t count = static_cast<size_t>(item.value);
                out_->WriteBlocks(run.bytes.data() + from * blockBytes, count * blockBytes);
                if (sink_) {
                    const auto at = run.recon.begin() + static_cast<std::ptrdiff_t>(from * static_cast<size_t>(l1_));
                    sink_->insert(sink_->end(), at, at + static_cast<std::ptrdiff_t>(count * static_cast<size_t>(l1_)));
                }
                written[item.run] = from + count;
                break;
            }
        }
    }
    plan.items.clear();
    plan.runs.clear();
    plan.held = 0;
    return true;
}

}  // namespace korvis::voice
