#include "bench/native_reference.h"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdlib>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

// GCC 12's AVX-512 intrinsics start their results from a deliberately undefined vector, which
// -Wmaybe-uninitialized (or -Wuninitialized, where the use is certain) reports at every inlined
// use.
#if defined(__GNUC__) && !defined(__clang__) && defined(__AVX512F__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

namespace native {

// ---- RowPool

namespace {

// How long an idle worker spins on the next job before it sleeps: longer than the gap between the
// two jobs of a frame and between the frames of a run, far shorter than anything a host does
// between runs.
constexpr auto kSpin = std::chrono::microseconds(100);

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

}  // namespace

RowPool::RowPool(int threads) {
    for (int t = 1; t < threads; ++t)
        m_Workers.emplace_back(&RowPool::work, this, t);
}

RowPool::~RowPool() {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Stop = true;
        m_Generation.fetch_add(1);
    }
    m_Start.notify_all();
    for (std::thread& worker : m_Workers)
        worker.join();
}

void RowPool::band(int index) {
    const int bands = threads();
    const int first = m_Height * index / bands;
    const int end = m_Height * (index + 1) / bands;
    if (end > first)
        (*m_Job)(first, end - first);
}

void RowPool::run(int height, const std::function<void(int, int)>& job) {
    m_Job = &job;
    m_Height = height;
    m_Pending.store(static_cast<int>(m_Workers.size()));
    m_Generation.fetch_add(1);
    // A worker that counted itself a sleeper before the new generation either sees it before it
    // waits or is woken here; the lock keeps the notification from falling between the two.
    if (m_Sleepers.load() > 0) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Start.notify_all();
    }
    band(0);
    while (m_Pending.load() != 0)
        relax();
}

void RowPool::work(int index) {
    unsigned seen = 0;
    for (;;) {
        const auto start = std::chrono::steady_clock::now();
        unsigned generation;
        for (unsigned spins = 1; (generation = m_Generation.load()) == seen; ++spins) {
            relax();
            if (spins % 256 == 0 && std::chrono::steady_clock::now() - start > kSpin) {
                m_Sleepers.fetch_add(1);
                std::unique_lock<std::mutex> lock(m_Mutex);
                m_Start.wait(lock, [&] { return m_Generation.load() != seen; });
                m_Sleepers.fetch_sub(1);
            }
        }
        seen = generation;
        if (m_Stop)
            return;
        band(index);
        m_Pending.fetch_sub(1);
    }
}

// ---- The stages

// Slack behind the padded rows and the counts: a vector of 16 lanes that starts at the last pixels
// of the last row reads past its end (lanes whose results are never stored).
constexpr std::size_t kSlack = 32;

FullDqRoute::FullDqRoute(int width, int height, const float* coef, int zmode, DqSetup dq,
                         RowPool& pool)
    : m_Width(width),
      m_Height(height),
      m_Zmode(zmode),
      m_Coef(coef, coef + 64),
      m_Dq(std::move(dq)),
      m_Pool(pool),
      m_YP(static_cast<std::size_t>(width) * height),
      m_JJUMP(m_YP.size()),
      m_R(m_YP.size()),
      m_Padded(width + 14),
      m_Range(static_cast<std::size_t>(m_Padded) * height + kSlack),
      m_Valid(m_Range.size()),
      m_Sigma(m_Range.size()),
      m_Count(m_YP.size() + kSlack),
      m_PairRange(m_Range.size()),
      m_PairGate(m_PairRange.size()) {}

// Rows a band decodes, ranges and prepares for the filter at a time, before the filter takes the
// rows that then have their window rows: the filter reads a row's values while the cache still
// holds them (about 30 bytes a pixel pass between the stages).
constexpr int kBlockRows = 8;

void FullDqRoute::run(const uint16_t* raw, uint16_t* out) {
    // A band's rows are independent until the filter, which reads the rows above and below a row
    // too. A band filters each of its rows once the rows either side are ready, but for its first
    // and last rows, whose windows reach into the bands either side: those wait for every band.
    m_Pool.run(m_Height, [&](int first, int count) {
        const int end = first + count;
        int next = first == 0 ? 0 : first + 1;  // the next row to filter
        for (int at = first; at < end; at += kBlockRows) {
            const int rows = std::min(kBlockRows, end - at);
            decode_rows(raw, at, rows);
            range_rows(at, rows);
            neighbour_rows(at, rows);
            // Ready: every row whose row below is prepared, and the frame's last row.
            const int ready = at + rows == m_Height ? m_Height : at + rows - 1;
            if (ready > next) {
                dq_rows(out, next, ready - next);
                next = ready;
            }
        }
    });
    m_Pool.run(m_Height, [&](int first, int count) {
        const int end = first + count;
        if (first > 0)
            dq_rows(out, first, 1);
        if (end < m_Height && (first == 0 || end - 1 > first))  // a band of one row: once
            dq_rows(out, end - 1, 1);
    });
}

void FullDqRoute::decode_rows(const uint16_t* raw, int first, int count) {
    const std::size_t begin = static_cast<std::size_t>(first) * m_Width;
    const std::size_t end = begin + static_cast<std::size_t>(count) * m_Width;
    uint16_t* yp = m_YP.data();
    uint16_t* jjump = m_JJUMP.data();
    for (std::size_t i = begin; i < end; ++i) {
        const unsigned w = raw[i];
        // Gray to binary as a running XOR from bit 0 (the most significant column bit) upwards.
        unsigned b = w & 0x1FFu;
        b ^= b << 1;
        b ^= b << 2;
        b ^= b << 4;
        b ^= b << 8;
        b &= 0x1FFu;
        unsigned column = 0;
        for (unsigned bit = 0; bit < 9; ++bit)
            column |= ((b >> bit) & 1u) << (14 - bit);
        yp[i] = static_cast<uint16_t>(column);
        jjump[i] = static_cast<uint16_t>(w >> 10);
    }
}

namespace {

// Range or Z words of N pixels of row y from x0 on; the mode is a template argument so that the
// loops hold no branch. Every step is one loop over the N pixels, so that the compiler's vectors of
// several groups of pixels go side by side through each step: one vector's chain of dependent
// operations (a square root, four divisions) would leave the vector units waiting.
template <bool RangeMode, int N>
void range_pixels(const float* c, int y, int x0, const uint16_t* yp, const uint16_t* jjump,
                  uint16_t* r) {
    const float a = c[2], a1 = c[3], b = c[4], cy = c[5];
    const float d0 = c[6], d1 = c[7], d2 = c[8], d3 = c[9], d4 = c[10], d5 = c[11], q = c[12];
    const float p1 = c[13], p2 = c[14], p3 = c[15], p4 = c[16], p5 = c[17], p6 = c[18], p7 = c[19],
                p8 = c[20];
    const float f0 = c[33], f1 = c[34], f2 = c[35], f3 = c[36], f4 = c[37], f5 = c[38], f6 = c[39],
                f7 = c[40], f8 = c[41], f9 = c[42], f10 = c[43], f11 = c[44];
    const float o2 = c[46], o3 = c[47], o4 = c[48];
    const float dp1 = c[49], dp2 = c[50], dp3 = c[51], dp4 = c[52], dp5 = c[53];
    const float ip0 = c[54], ip1 = c[55], ip2 = c[56], ip3 = c[57], ip4 = c[58];
    constexpr bool rangeMode = RangeMode;
    const float py = a1 * static_cast<float>(y) + cy;
    alignas(64) float px[N], r2[N], r2c[N], xc[N], yc[N], norm[N], yo[N], r2o[N], ypCor[N],
        estimate[N], xyden[N], qy[N], rz[N];
    for (int i = 0; i < N; ++i) {
        const int jump = jjump[x0 + i];
        const int sub = jump >= 5 ? 0 : jump;
        px[i] = a * (static_cast<float>((x0 + i) * 5) + static_cast<float>(sub)) + b;
    }
    for (int i = 0; i < N; ++i)
        r2[i] = px[i] * px[i] + py * py;
    for (int i = 0; i < N; ++i)
        r2c[i] = ((d1 * r2[i] + d0) + (d5 * r2[i]) * (r2[i] * r2[i])) + (d2 * r2[i]) * r2[i];
    for (int i = 0; i < N; ++i)
        xc[i] =
            (px[i] * r2c[i] + ((2.0f * d3) * px[i]) * py) + d4 * ((px[i] * 2.0f) * px[i] + r2[i]);
    for (int i = 0; i < N; ++i)
        yc[i] = (py * r2c[i] + ((2.0f * d4) * px[i]) * py) + d3 * ((py * 2.0f) * py + r2[i]);
    for (int i = 0; i < N; ++i)
        norm[i] = rangeMode ? std::sqrt((xc[i] * xc[i] + yc[i] * yc[i]) + q) : 1.0f;
    const auto triC0 = [&](int i) { return rangeMode ? p1 * norm[i] : p1; };
    const auto triC1 = [&](int i) { return rangeMode ? p2 * norm[i] : p2; };
    const auto triC2 = [&](int i) { return (p3 * xc[i] + p4 * yc[i]) + p5; };
    const auto triC3 = [&](int i) { return (p6 * xc[i] + p7 * yc[i]) + p8; };
    for (int i = 0; i < N; ++i)
        yo[i] = o2 + o3 * static_cast<float>(yp[x0 + i]);
    for (int i = 0; i < N; ++i)
        r2o[i] = yo[i] * yo[i];
    for (int i = 0; i < N; ++i)
        ypCor[i] =
            yo[i] * ((ip0 + ip1 * r2o[i]) + ip2 * (r2o[i] * r2o[i])) + (o4 + 3.0f * (ip3 * r2o[i]));
    for (int i = 0; i < N; ++i)
        estimate[i] = (triC0(i) * ypCor[i] + triC1(i)) / (triC2(i) * ypCor[i] + triC3(i));
    for (int i = 0; i < N; ++i)
        xyden[i] =
            ((f5 * xc[i] + f6 * yc[i]) + f7) * estimate[i] + (rangeMode ? f10 * norm[i] : f10);
    // The reprojected point (px, qy), and the column corrected for the projector's distortion.
    for (int i = 0; i < N; ++i)
        qy[i] = (((f2 * xc[i] + f3 * yc[i]) + f4) * estimate[i] + (rangeMode ? f9 * norm[i] : f9)) /
                xyden[i];
    for (int i = 0; i < N; ++i)
        px[i] =
            (((f11 * xc[i] + f0 * yc[i]) + f1) * estimate[i] + (rangeMode ? f8 * norm[i] : f8)) /
            xyden[i];
    for (int i = 0; i < N; ++i)
        r2[i] = px[i] * px[i] + qy[i] * qy[i];
    for (int i = 0; i < N; ++i)
        r2c[i] = ((1.0f + dp1 * r2[i]) + (dp5 * r2[i]) * (r2[i] * r2[i])) + dp2 * (r2[i] * r2[i]);
    float xp[N];
    for (int i = 0; i < N; ++i)
        xp[i] = (r2c[i] * px[i] + 2.0f * (dp3 * (px[i] * qy[i]))) +
                dp4 * (r2[i] + 2.0f * (px[i] * px[i]));
    for (int i = 0; i < N; ++i)
        r2[i] = xp[i] * xp[i] + r2o[i];
    for (int i = 0; i < N; ++i)
        r2c[i] = (ip0 + ip1 * r2[i]) + (ip2 * r2[i]) * r2[i];
    for (int i = 0; i < N; ++i)
        ypCor[i] =
            ((o4 + 2.0f * (ip4 * (xp[i] * yo[i]))) + ip3 * (r2[i] + (2.0f * xp[i]) * xp[i])) +
            qy[i] * r2c[i];
    for (int i = 0; i < N; ++i)
        rz[i] = (triC0(i) * ypCor[i] + triC1(i)) / (triC2(i) * ypCor[i] + triC3(i));
    for (int i = 0; i < N; ++i) {
        // Half away from zero, clamped in float; no value for jump code 7 or a non-finite
        // estimate (the comparison is false for NaN).
        const float rounded = rz[i] >= 0.0f ? rz[i] + 0.5f : rz[i] - 0.5f;
        const int word = static_cast<int>(std::min(std::max(rounded, 0.0f), 65535.0f));
        const bool finite = std::fabs(rz[i]) <= FLT_MAX;
        r[x0 + i] = static_cast<uint16_t>((jjump[x0 + i] != 7) & finite ? word : 0);
    }
}

// One row of range or Z words: blocks of 64 pixels, the rest one by one.
template <bool RangeMode>
void range_row(const float* c, int y, int width, const uint16_t* yp, const uint16_t* jjump,
               uint16_t* r) {
    constexpr int kBlock = 64;
    int x = 0;
    for (; x + kBlock <= width; x += kBlock)
        range_pixels<RangeMode, kBlock>(c, y, x, yp, jjump, r);
    for (; x < width; ++x)
        range_pixels<RangeMode, 1>(c, y, x, yp, jjump, r);
}

}  // namespace

void FullDqRoute::range_rows(int first, int count) {
    for (int y = first; y < first + count; ++y) {
        const std::size_t at = static_cast<std::size_t>(y) * m_Width;
        if (m_Zmode == 0)
            range_row<true>(m_Coef.data(), y, m_Width, m_YP.data() + at, m_JJUMP.data() + at,
                            m_R.data() + at);
        else
            range_row<false>(m_Coef.data(), y, m_Width, m_YP.data() + at, m_JJUMP.data() + at,
                             m_R.data() + at);
    }
}

void FullDqRoute::neighbour_rows(int first, int count) {
    const int w = m_Width, padded = m_Padded;
    const int32_t sigmaJ = m_Dq.definitions.ShadowRegsDqSigmaJ;
    for (int y = first; y < first + count; ++y) {
        const uint16_t* __restrict r = m_R.data() + static_cast<std::size_t>(y) * w;
        const uint16_t* __restrict j = m_JJUMP.data() + static_cast<std::size_t>(y) * w;
        const std::size_t at = static_cast<std::size_t>(y) * padded;
        int32_t* __restrict range = m_Range.data() + at;
        int32_t* __restrict valid = m_Valid.data() + at;
        int32_t* __restrict sigma = m_Sigma.data() + at;
        for (int x = 0; x < w; ++x) {
            range[x + 7] = r[x];
            valid[x + 7] = (j[x] < 7) & (r[x] > 0) ? -1 : 0;
            sigma[x + 7] = j[x] > 4 ? sigmaJ : 0;
        }
        for (int k = 0; k < 7; ++k) {
            for (int32_t* row : {range, valid, sigma}) {
                row[k] = row[7];
                row[padded - 1 - k] = row[padded - 8];
            }
        }
        uint32_t* __restrict pairRange = m_PairRange.data() + at;
        uint32_t* __restrict pairGate = m_PairGate.data() + at;
        int m = 0;
#if defined(__AVX512F__)
        const __m512i lowWords = _mm512_set1_epi32(0xFFFF), invalidGate = _mm512_set1_epi32(32);
        const auto gates = [&](int from) {
            return _mm512_add_epi32(
                _mm512_loadu_si512(sigma + from),
                _mm512_andnot_si512(_mm512_loadu_si512(valid + from), invalidGate));
        };
        for (; m + 16 < padded; m += 16) {
            const auto pair = [&](__m512i low, __m512i high) {
                return _mm512_or_si512(_mm512_and_si512(low, lowWords),
                                       _mm512_slli_epi32(high, 16));
            };
            _mm512_storeu_si512(pairRange + m, pair(_mm512_loadu_si512(range + m),
                                                    _mm512_loadu_si512(range + m + 1)));
            _mm512_storeu_si512(pairGate + m, pair(gates(m), gates(m + 1)));
        }
#endif
        const auto gate = [&](int k) { return static_cast<uint32_t>(sigma[k] + (~valid[k] & 32)); };
        for (; m < padded; ++m) {
            const int next = m + 1 < padded ? m + 1 : m;
            pairRange[m] = (static_cast<uint32_t>(range[m]) & 0xFFFF) |
                           static_cast<uint32_t>(range[next]) << 16;
            pairGate[m] = (gate(m) & 0xFFFF) | gate(next) << 16;
        }
        // The valid-neighbour count of a pixel is the sum of three of these, one per window row.
        int32_t* __restrict counts = m_Count.data() + static_cast<std::size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            int32_t n = 0;
            for (int k = 0; k < 15; ++k)
                n += valid[x + k] & 1;
            counts[x] = n;
        }
    }
}

namespace {

// What the filter of one frame row reads: the three window rows (the frame's edge rows repeated
// above and below it), each from its first padded word, and the tables.
struct WindowRows {
    const int32_t* range[3];
    const int32_t* valid[3];
    const int32_t* sigma[3];
    const int32_t* count[3];
    const uint32_t* pairRange[3];
    const uint32_t* pairGate[3];
    const int32_t* centreRange;  // the row's own pixels, at their padded position
    const int32_t* centreValid;
};

struct DqRule {
    int differenceShift, maxIndex, indexShift;
    uint32_t kr;
    const int32_t* lut;
    const int32_t* ws1;
    const int32_t* ws2;
};

// The window sums of one pixel, in the scalar form of the model.
void scalar_sums(const WindowRows& rows, const DqRule& rule, int x, int64_t& num, int32_t& den) {
    const int32_t ro = rows.centreRange[x];
    const int32_t centreValid = rows.centreValid[x];
    num = 0;
    den = 0;
    for (int ii = 0; ii < 3; ++ii) {
        uint32_t rowSum = 0;
        for (int jj = 0; jj < 15; ++jj) {
            const int tap = ii * 15 + jj;
            const int32_t r0 = rows.range[ii][x + jj], wc = rows.valid[ii][x + jj];
            const uint32_t difference = static_cast<uint32_t>(std::abs(r0 - ro));
            const uint32_t scaled = (difference >> rule.differenceShift) * rule.kr;
            const int32_t rd =
                std::min(static_cast<int32_t>(scaled), rule.maxIndex) >> rule.indexShift;
            const int32_t spatial = centreValid ? rule.ws1[tap] : rule.ws2[tap];
            const int32_t ww =
                (rule.lut[rd & centreValid] & wc) >> ((spatial + rows.sigma[ii][x + jj]) & 31);
            rowSum += static_cast<uint32_t>(ww * r0);
            den += ww;
        }
        num += rowSum;
    }
}

#if defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512DQ__) && defined(__AVX512VL__)

constexpr int kLanes = 16;

enum class Centres { AllValid, NoneValid, Mixed };

// The range weights of the shifted differences 0..31, in two vectors: a tap whose 16 lanes all
// fall among them takes its weights with one permute instead of a gather.
struct NearWeights {
    __m512i low, high;
};

NearWeights near_weights(const DqRule& rule) {
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    NearWeights near;
    __m512i* parts[2] = {&near.low, &near.high};
    for (int part = 0; part < 2; ++part) {
        const __m512i shifted = _mm512_add_epi32(lanes, _mm512_set1_epi32(16 * part));
        const __m512i rd = _mm512_sra_epi32(
            _mm512_min_epi32(
                _mm512_mullo_epi32(shifted, _mm512_set1_epi32(static_cast<int32_t>(rule.kr))),
                _mm512_set1_epi32(rule.maxIndex)),
            _mm_cvtsi32_si128(rule.indexShift));
        *parts[part] = _mm512_i32gather_epi32(rd, rule.lut, sizeof(int32_t));
    }
    return near;
}

// The window sums of 16 pixels from x on, whose centres are all valid, all invalid or mixed:
// only the mixed case needs both spatial tables, and centres that are all invalid read no range
// weight (every one is the table's first). An invalid centre or neighbour takes the index of
// difference 0 (the neighbour's weight is masked out), so that a tap whose other lanes lie near
// stays on the permute; the centre tap's difference is 0.
template <Centres Kind>
inline void vector_sums(const WindowRows& rows, const DqRule& rule, const NearWeights& near, int x,
                        __mmask16 centreMask, __m512i& numLow, __m512i& numHigh, __m512i& den) {
    const __m512i ro = _mm512_loadu_si512(rows.centreRange + x);
    const __m512i krs = _mm512_set1_epi32(static_cast<int32_t>(rule.kr));
    const __m512i maxIndexes = _mm512_set1_epi32(rule.maxIndex);
    const __m512i low5 = _mm512_set1_epi32(31);
    const __m512i nearLimit = _mm512_set1_epi32(32);
    const __m512i first = _mm512_set1_epi32(rule.lut[0]);
    const __m128i differenceCount = _mm_cvtsi32_si128(rule.differenceShift);
    const __m128i indexCount = _mm_cvtsi32_si128(rule.indexShift);
    numLow = _mm512_setzero_si512();
    numHigh = _mm512_setzero_si512();
    den = _mm512_setzero_si512();
    for (int ii = 0; ii < 3; ++ii) {
        __m512i rowSum = _mm512_setzero_si512();
        const int32_t* range = rows.range[ii] + x;
        const int32_t* valid = rows.valid[ii] + x;
        const int32_t* sigma = rows.sigma[ii] + x;
        for (int jj = 0; jj < 15; ++jj) {
            const int tap = ii * 15 + jj;
            const __m512i r0 = _mm512_loadu_si512(range + jj);
            const __m512i wc = _mm512_loadu_si512(valid + jj);
            __m512i wr = first;
            __m512i spatial;
            if (Kind != Centres::NoneValid && !(ii == 1 && jj == 7)) {
                const __m512i difference = _mm512_abs_epi32(_mm512_sub_epi32(r0, ro));
                __m512i shifted =
                    _mm512_and_si512(_mm512_srl_epi32(difference, differenceCount), wc);
                if constexpr (Kind == Centres::Mixed)
                    shifted = _mm512_maskz_mov_epi32(centreMask, shifted);
                if (_mm512_cmpge_epu32_mask(shifted, nearLimit) == 0) {
                    wr = _mm512_permutex2var_epi32(near.low, shifted, near.high);
                } else {
                    const __m512i rd = _mm512_sra_epi32(
                        _mm512_min_epi32(_mm512_mullo_epi32(shifted, krs), maxIndexes), indexCount);
                    wr = _mm512_i32gather_epi32(rd, rule.lut, sizeof(int32_t));
                }
            }
            if constexpr (Kind == Centres::AllValid)
                spatial = _mm512_set1_epi32(rule.ws1[tap]);
            else if constexpr (Kind == Centres::NoneValid)
                spatial = _mm512_set1_epi32(rule.ws2[tap]);
            else
                spatial = _mm512_mask_blend_epi32(centreMask, _mm512_set1_epi32(rule.ws2[tap]),
                                                  _mm512_set1_epi32(rule.ws1[tap]));
            const __m512i shift =
                _mm512_and_si512(_mm512_add_epi32(spatial, _mm512_loadu_si512(sigma + jj)), low5);
            const __m512i ww = _mm512_srav_epi32(_mm512_and_si512(wr, wc), shift);
            rowSum = _mm512_add_epi32(rowSum, _mm512_mullo_epi32(ww, r0));
            den = _mm512_add_epi32(den, ww);
        }
        // Each window row's sum fits 32 unsigned bits, the three together need 64.
        numLow = _mm512_add_epi64(numLow, _mm512_cvtepu32_epi64(_mm512_castsi512_si256(rowSum)));
        numHigh =
            _mm512_add_epi64(numHigh, _mm512_cvtepu32_epi64(_mm512_extracti64x4_epi64(rowSum, 1)));
    }
}

// A window whose valid ranges spread less than 64 shifted differences, under spatial shifts that
// lie in 0..31 with the jump-code shift added or not, is summed two taps at a time in 16-bit words:
// the weights of the differences 0..63 by one word permute, the shift plus the gate with no mask,
// and WW x (R0 - base) of both taps by one multiply-add, base the window's lowest valid range. The
// row's weighted range, base x its weight sum plus that, is the 32-bit sum of WW x R0.
struct PairTables {
    bool usable = false;
    __m512i nearLow, nearHigh;  // the weights of the shifted differences 0..31 and 32..63
    // The spatial shifts of row ii, taps 2k (even words) and 2k + 1 (odd words, 32 for the 16th).
    __m512i ws1[24], ws2[24];
};

PairTables pair_tables(const DqRule& rule, int32_t sigmaJ) {
    PairTables tables;
    tables.usable = rule.differenceShift <= 9 && sigmaJ >= 0 && sigmaJ <= 31;
    for (int tap = 0; tap < 45; ++tap)
        for (const int32_t* ws : {rule.ws1, rule.ws2})
            tables.usable = tables.usable && ws[tap] >= 0 && ws[tap] <= 31 - sigmaJ;
    alignas(64) int16_t words[64];
    for (int k = 0; k < 64; ++k)
        words[k] = static_cast<int16_t>(
            rule.lut[std::min(static_cast<int32_t>(static_cast<uint32_t>(k) * rule.kr),
                              rule.maxIndex) >>
                     rule.indexShift]);
    tables.nearLow = _mm512_load_si512(words);
    tables.nearHigh = _mm512_load_si512(words + 32);
    for (int ii = 0; ii < 3; ++ii)
        for (int k = 0; k < 8; ++k) {
            const int tap = ii * 15 + 2 * k;
            const auto pair = [&](const int32_t* ws) {
                const int32_t second = 2 * k + 1 < 15 ? ws[tap + 1] : 32;
                return _mm512_set1_epi32(static_cast<int32_t>(
                    (ws[tap] & 0xFFFF) | (static_cast<uint32_t>(second) << 16)));
            };
            tables.ws1[ii * 8 + k] = pair(rule.ws1);
            tables.ws2[ii * 8 + k] = pair(rule.ws2);
        }
    return tables;
}

// Whether the window sums of the 16 pixels from x on can go by pairs (see PairTables), and the
// lowest valid range of their windows. The windows reach from x to x + 29.
inline bool near_for_pairs(const WindowRows& rows, const DqRule& rule, int x, int32_t& base) {
    __m512i highest = _mm512_setzero_si512(), lowest = _mm512_set1_epi32(65535);
    for (int ii = 0; ii < 3; ++ii)
        for (int at : {x, x + 14}) {
            const __mmask16 valid = _mm512_movepi32_mask(_mm512_loadu_si512(rows.valid[ii] + at));
            const __m512i range = _mm512_loadu_si512(rows.range[ii] + at);
            highest = _mm512_mask_max_epi32(highest, valid, highest, range);
            lowest = _mm512_mask_min_epi32(lowest, valid, lowest, range);
        }
    base = _mm512_reduce_min_epi32(lowest);
    const uint32_t spread = static_cast<uint32_t>(_mm512_reduce_max_epi32(highest) - base);
    return (spread >> rule.differenceShift) < 64;
}

template <Centres Kind>
inline void pair_sums(const WindowRows& rows, const DqRule& rule, const PairTables& tables, int x,
                      __mmask16 centreMask, int32_t base, __m512i& numLow, __m512i& numHigh,
                      __m512i& den) {
    const __m512i ro = _mm512_loadu_si512(rows.centreRange + x);
    const __m512i roPair = _mm512_or_si512(ro, _mm512_slli_epi32(ro, 16));
    const __m512i basePair = _mm512_set1_epi16(static_cast<int16_t>(base));
    const __mmask32 validWords = _pdep_u32(centreMask, 0x55555555u) * 3u;
    const __m128i differenceCount = _mm_cvtsi32_si128(rule.differenceShift);
    const __m512i lowWords = _mm512_set1_epi32(0xFFFF);
    numLow = _mm512_setzero_si512();
    numHigh = _mm512_setzero_si512();
    den = _mm512_setzero_si512();
    for (int ii = 0; ii < 3; ++ii) {
        __m512i weighted = _mm512_setzero_si512(), weights = _mm512_setzero_si512();
        const uint32_t* range = rows.pairRange[ii] + x;
        const uint32_t* gate = rows.pairGate[ii] + x;
        for (int k = 0; k < 8; ++k) {
            const __m512i r0 = _mm512_loadu_si512(range + 2 * k);
            __m512i shifted =
                _mm512_srl_epi16(_mm512_abs_epi16(_mm512_sub_epi16(r0, roPair)), differenceCount);
            __m512i spatial = tables.ws1[ii * 8 + k];
            if constexpr (Kind == Centres::Mixed) {
                shifted = _mm512_maskz_mov_epi16(validWords, shifted);
                spatial = _mm512_mask_blend_epi16(validWords, tables.ws2[ii * 8 + k], spatial);
            }
            const __m512i wr = _mm512_permutex2var_epi16(tables.nearLow, shifted, tables.nearHigh);
            const __m512i ww =
                _mm512_srlv_epi16(wr, _mm512_add_epi16(spatial, _mm512_loadu_si512(gate + 2 * k)));
            weighted =
                _mm512_add_epi32(weighted, _mm512_madd_epi16(ww, _mm512_sub_epi16(r0, basePair)));
            weights = _mm512_add_epi16(weights, ww);
        }
        const __m512i rowWeight =
            _mm512_add_epi32(_mm512_and_si512(weights, lowWords), _mm512_srli_epi32(weights, 16));
        const __m512i rowSum =
            _mm512_add_epi32(_mm512_mullo_epi32(_mm512_set1_epi32(base), rowWeight), weighted);
        numLow = _mm512_add_epi64(numLow, _mm512_cvtepu32_epi64(_mm512_castsi512_si256(rowSum)));
        numHigh =
            _mm512_add_epi64(numHigh, _mm512_cvtepu32_epi64(_mm512_extracti64x4_epi64(rowSum, 1)));
        den = _mm512_add_epi32(den, rowWeight);
    }
}

// dq_new's result of 8 pixels from their sums: the double division, scale, rounding and cap.
inline __m256i divided(__m512i num, __m256i den, int divShift, double scale) {
    const __m512i capped = _mm512_min_epi64(_mm512_srl_epi64(num, _mm_cvtsi32_si128(divShift)),
                                            _mm512_set1_epi64(4294967295LL));
    const __m256i noWeight = _mm256_cmpeq_epi32(den, _mm256_setzero_si256());
    const __m512d divisor =
        _mm512_cvtepi32_pd(_mm256_blendv_epi8(den, _mm256_set1_epi32(1), noWeight));
    const __m512d value = _mm512_add_pd(
        _mm512_mul_pd(_mm512_div_pd(_mm512_cvtepi64_pd(capped), divisor), _mm512_set1_pd(scale)),
        _mm512_set1_pd(0.5));
    const __m256i result = _mm512_cvttpd_epi32(_mm512_min_pd(value, _mm512_set1_pd(65535.0)));
    return _mm256_andnot_si256(noWeight, result);
}

#endif

}  // namespace

void FullDqRoute::dq_rows(uint16_t* out, int first, int count) {
    const int w = m_Width, padded = m_Padded;
    const model::DqDefinitions& d = m_Dq.definitions;
    const bool dqNew = m_Dq.dq_type != 0;
    DqRule rule;
    rule.differenceShift = (dqNew ? d.RegsDqShift : 8) & 31;
    rule.maxIndex = dqNew ? 4095 : 511;
    rule.indexShift = dqNew ? 0 : 2;
    rule.kr = static_cast<uint32_t>(d.ShadowRegsDqKr);
    rule.lut = m_Dq.expLUT.data();
    rule.ws1 = m_Dq.ws1.data();
    rule.ws2 = m_Dq.ws2.data();
    const int divShift = d.ShadowRegsDqDivShift & 63;
#if defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512DQ__) && defined(__AVX512VL__)
    const NearWeights near = near_weights(rule);
    const PairTables pairs = pair_tables(rule, d.ShadowRegsDqSigmaJ);
    // A run of invalid centres gives 0 or the centres themselves whatever their windows hold.
    const bool invalidIgnoresWindow =
        dqNew && (d.ShadowRegsDqInconfMode == 0 || d.ShadowRegsDqInconfMode == 1);
#endif

    // The result of one pixel from its sums, the model's rules.
    const auto result = [&](int64_t num, int32_t den, int32_t sumconf, int32_t centre,
                            bool centreValid) -> uint16_t {
        if (!dqNew) {
            const int32_t sum = den < d.ShadowRegsMinDen ? 0 : den;
            const int64_t scaled = (num * m_Dq.mulLUT[sum]) >> 14;
            return static_cast<uint16_t>(std::min<int64_t>(scaled, 65535));
        }
        uint16_t value = 0;
        if (den != 0) {
            const int64_t capped = std::min<int64_t>(num >> divShift, 4294967295LL);
            const double mean = static_cast<double>(capped) / static_cast<double>(den) *
                                    static_cast<double>(d.ShadowRegsDqScale) +
                                0.5;
            value = static_cast<uint16_t>(std::min(mean, 65535.0));
        }
        const bool low = den < d.ShadowRegsMinDen || sumconf < d.ShadowRegsMinWc || !centreValid;
        if (low && d.ShadowRegsDqInconfMode == 0)
            value = 0;
        if (low && d.ShadowRegsDqInconfMode == 1)
            value = static_cast<uint16_t>(centre);
        return value;
    };

    for (int y = first; y < first + count; ++y) {
        WindowRows rows;
        for (int ii = 0; ii < 3; ++ii) {
            const std::size_t row =
                static_cast<std::size_t>(std::clamp(y + ii - 1, 0, m_Height - 1));
            rows.range[ii] = m_Range.data() + row * padded;
            rows.valid[ii] = m_Valid.data() + row * padded;
            rows.sigma[ii] = m_Sigma.data() + row * padded;
            rows.count[ii] = m_Count.data() + row * w;
            rows.pairRange[ii] = m_PairRange.data() + row * padded;
            rows.pairGate[ii] = m_PairGate.data() + row * padded;
        }
        rows.centreRange = m_Range.data() + static_cast<std::size_t>(y) * padded + 7;
        rows.centreValid = m_Valid.data() + static_cast<std::size_t>(y) * padded + 7;
        uint16_t* o = out + static_cast<std::size_t>(y) * w;
        int x = 0;
#if defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512DQ__) && defined(__AVX512VL__)
        // Lanes past the row's end compute on the next row's words (or the slack) and are not
        // stored.
        for (; x < w; x += kLanes) {
            const __mmask16 store = w - x >= kLanes ? 0xFFFF : (1u << (w - x)) - 1;
            const __m512i centreValid = _mm512_loadu_si512(rows.centreValid + x);
            const __mmask16 centreMask = _mm512_movepi32_mask(centreValid);
            const __m512i centre = _mm512_loadu_si512(rows.centreRange + x);
            if (centreMask == 0 && invalidIgnoresWindow) {
                const __m512i value =
                    d.ShadowRegsDqInconfMode == 0 ? _mm512_setzero_si512() : centre;
                _mm256_mask_storeu_epi16(o + x, store, _mm512_cvtepi32_epi16(value));
                continue;
            }
            __m512i numLow, numHigh, den;
            int32_t base = 0;
            if (centreMask != 0 && pairs.usable && near_for_pairs(rows, rule, x, base)) {
                if (centreMask == 0xFFFF)
                    pair_sums<Centres::AllValid>(rows, rule, pairs, x, centreMask, base, numLow,
                                                 numHigh, den);
                else
                    pair_sums<Centres::Mixed>(rows, rule, pairs, x, centreMask, base, numLow,
                                              numHigh, den);
            } else if (centreMask == 0xFFFF)
                vector_sums<Centres::AllValid>(rows, rule, near, x, centreMask, numLow, numHigh,
                                               den);
            else if (centreMask == 0)
                vector_sums<Centres::NoneValid>(rows, rule, near, x, centreMask, numLow, numHigh,
                                                den);
            else
                vector_sums<Centres::Mixed>(rows, rule, near, x, centreMask, numLow, numHigh, den);
            if (!dqNew) {
                alignas(64) int64_t nums[kLanes];
                alignas(64) int32_t dens[kLanes], sums[kLanes], centres[kLanes];
                _mm512_store_si512(nums, numLow);
                _mm512_store_si512(nums + 8, numHigh);
                _mm512_store_si512(dens, den);
                _mm512_store_si512(centres, centre);
                for (int l = 0; l < kLanes && x + l < w; ++l) {
                    sums[l] = rows.count[0][x + l] + rows.count[1][x + l] + rows.count[2][x + l];
                    o[x + l] = result(nums[l], dens[l], sums[l], centres[l], (centreMask >> l) & 1);
                }
                continue;
            }
            const __m512i sumconf =
                _mm512_add_epi32(_mm512_add_epi32(_mm512_loadu_si512(rows.count[0] + x),
                                                  _mm512_loadu_si512(rows.count[1] + x)),
                                 _mm512_loadu_si512(rows.count[2] + x));
            __m512i value = _mm512_inserti64x4(
                _mm512_castsi256_si512(divided(numLow, _mm512_castsi512_si256(den), divShift,
                                               static_cast<double>(d.ShadowRegsDqScale))),
                divided(numHigh, _mm512_extracti64x4_epi64(den, 1), divShift,
                        static_cast<double>(d.ShadowRegsDqScale)),
                1);
            const __mmask16 low =
                _mm512_cmplt_epi32_mask(den, _mm512_set1_epi32(d.ShadowRegsMinDen)) |
                _mm512_cmplt_epi32_mask(sumconf, _mm512_set1_epi32(d.ShadowRegsMinWc)) |
                static_cast<__mmask16>(~centreMask);
            if (d.ShadowRegsDqInconfMode == 0)
                value = _mm512_maskz_mov_epi32(static_cast<__mmask16>(~low), value);
            else if (d.ShadowRegsDqInconfMode == 1)
                value = _mm512_mask_mov_epi32(value, low, centre);
            _mm256_mask_storeu_epi16(o + x, store, _mm512_cvtepi32_epi16(value));
        }
#endif
        for (; x < w; ++x) {
            int64_t num = 0;
            int32_t den = 0;
            scalar_sums(rows, rule, x, num, den);
            const int32_t sumconf = rows.count[0][x] + rows.count[1][x] + rows.count[2][x];
            o[x] = result(num, den, sumconf, rows.centreRange[x], rows.centreValid[x] != 0);
        }
    }
}

// ---- The check against the model

namespace {

std::string first_difference(const Frame& native, const Frame& model, const char* stage) {
    for (std::size_t i = 0; i < native.size(); ++i) {
        if (native[i] != model[i])
            return std::string(stage) + " differs at pixel " + std::to_string(i) + ": native " +
                   std::to_string(native[i]) + ", model " + std::to_string(model[i]);
    }
    return {};
}

}  // namespace

std::string differences_from_model(FullDqRoute& route, const uint16_t* raw, int width, int height,
                                   const float* coef, int zmode, const DqSetup& dq) {
    const std::size_t n = static_cast<std::size_t>(width) * height;
    Frame out(n), yp(n), jjump(n), r(n), filtered(n);
    route.run(raw, out.data());
    model::decode(raw, static_cast<int>(n), yp.data(), jjump.data());
    model::ruvfull(yp.data(), coef, jjump.data(), r.data(), width, height, zmode);
    if (dq.dq_type != 0)
        model::dq_new(r.data(), jjump.data(), dq.expLUT.data(), dq.ws1.data(), dq.ws2.data(),
                      filtered.data(), width, height, dq.definitions);
    else
        model::dq(r.data(), jjump.data(), dq.expLUT.data(), dq.mulLUT.data(), dq.ws1.data(),
                  dq.ws2.data(), filtered.data(), width, height, dq.definitions);
    for (const std::string& difference :
         {first_difference(route.columns(), yp, "decode (column words)"),
          first_difference(route.jump_codes(), jjump, "decode (jump codes)"),
          first_difference(route.ranges(), r, "range"), first_difference(out, filtered, "DQ")})
        if (!difference.empty())
            return difference;
    return {};
}

}  // namespace native
