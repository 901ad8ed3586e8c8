#include "bench/native_reference.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace native {

// ---- RowPool

RowPool::RowPool(int threads) {
    for (int t = 1; t < threads; ++t)
        m_Workers.emplace_back(&RowPool::work, this, t);
}

RowPool::~RowPool() {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Stop = true;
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
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Job = &job;
        m_Height = height;
        m_Pending = static_cast<int>(m_Workers.size());
        ++m_Generation;
    }
    m_Start.notify_all();
    band(0);
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Done.wait(lock, [&] { return m_Pending == 0; });
}

void RowPool::work(int index) {
    unsigned seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            m_Start.wait(lock, [&] { return m_Stop || m_Generation != seen; });
            if (m_Stop)
                return;
            seen = m_Generation;
        }
        band(index);
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (--m_Pending == 0)
            m_Done.notify_one();
    }
}

// ---- The stages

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
      m_R(m_YP.size()) {}

void FullDqRoute::run(const uint16_t* raw, uint16_t* out) {
    // The filter reads the range rows above and below a band, so it starts when all are done.
    m_Pool.run(m_Height, [&](int first, int count) {
        decode_rows(raw, first, count);
        range_rows(first, count);
    });
    m_Pool.run(m_Height, [&](int first, int count) { dq_rows(m_R.data(), out, first, count); });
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

// One row of range or Z words; the mode is a template argument so that the loop holds no branch.
template <bool RangeMode>
void range_row(const float* c, int y, int width, const uint16_t* yp, const uint16_t* jjump,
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
    {
        const float cameraY = a1 * static_cast<float>(y) + cy;
        for (int x = 0; x < width; ++x) {
            const int jump = jjump[x];
            const int sub = jump >= 5 ? 0 : jump;
            float px = a * (static_cast<float>(x * 5) + static_cast<float>(sub)) + b;
            float py = cameraY;
            float r2 = px * px + py * py;
            float r2c = ((d1 * r2 + d0) + (d5 * r2) * (r2 * r2)) + (d2 * r2) * r2;
            float xc = (px * r2c + ((2.0f * d3) * px) * py) + d4 * ((px * 2.0f) * px + r2);
            const float yc = (py * r2c + ((2.0f * d4) * px) * py) + d3 * ((py * 2.0f) * py + r2);
            float norm = 1.0f;
            if constexpr (rangeMode)
                norm = std::sqrt((xc * xc + yc * yc) + q);
            const float triC0 = rangeMode ? p1 * norm : p1, triC1 = rangeMode ? p2 * norm : p2;
            const float repC3 = rangeMode ? f8 * norm : f8, repC4 = rangeMode ? f9 * norm : f9;
            const float repC5 = rangeMode ? f10 * norm : f10;
            const float triC2 = (p3 * xc + p4 * yc) + p5, triC3 = (p6 * xc + p7 * yc) + p8;
            const float repC0 = (f11 * xc + f0 * yc) + f1, repC1 = (f2 * xc + f3 * yc) + f4;
            const float repC2 = (f5 * xc + f6 * yc) + f7;
            const float yo = o2 + o3 * static_cast<float>(yp[x]);
            const float r2o = yo * yo;
            float ypCor = yo * ((ip0 + ip1 * r2o) + ip2 * (r2o * r2o)) + (o4 + 3.0f * (ip3 * r2o));
            const float estimate = (triC0 * ypCor + triC1) / (triC2 * ypCor + triC3);
            const float xyden = repC2 * estimate + repC5;
            px = (repC0 * estimate + repC3) / xyden;
            py = (repC1 * estimate + repC4) / xyden;
            r2 = px * px + py * py;
            r2c = ((1.0f + dp1 * r2) + (dp5 * r2) * (r2 * r2)) + dp2 * (r2 * r2);
            xc = (r2c * px + 2.0f * (dp3 * (px * py))) + dp4 * (r2 + 2.0f * (px * px));
            r2 = xc * xc + r2o;
            r2c = (ip0 + ip1 * r2) + (ip2 * r2) * r2;
            ypCor = ((o4 + 2.0f * (ip4 * (xc * yo))) + ip3 * (r2 + (2.0f * xc) * xc)) + py * r2c;
            const float rz = (triC0 * ypCor + triC1) / (triC2 * ypCor + triC3);
            // Half away from zero, clamped in float; no value for jump code 7 or a non-finite
            // estimate (the comparison is false for NaN).
            const float rounded = rz >= 0.0f ? rz + 0.5f : rz - 0.5f;
            const int word = static_cast<int>(std::min(std::max(rounded, 0.0f), 65535.0f));
            const bool finite = std::fabs(rz) <= FLT_MAX;
            r[x] = static_cast<uint16_t>((jump != 7) & finite ? word : 0);
        }
    }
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

void FullDqRoute::dq_rows(const uint16_t* rr, uint16_t* out, int first, int count) {
    const int w = m_Width, padded = w + 14;
    const model::DqDefinitions& d = m_Dq.definitions;
    const bool dqNew = m_Dq.dq_type != 0;
    const int differenceShift = (dqNew ? d.RegsDqShift : 8) & 31;
    const int maxIndex = dqNew ? 4095 : 511;
    const int indexShift = dqNew ? 0 : 2;
    const uint32_t kr = static_cast<uint32_t>(d.ShadowRegsDqKr);
    const int32_t* lut = m_Dq.expLUT.data();

    // Per window row, the neighbours of the whole frame row with the edge pixels repeated 7 times
    // on either side: range, validity and the jump-code shift, worked out once per row.
    // Scratch rows of each thread, kept from frame to frame.
    thread_local std::vector<int32_t> range, valid, sigma, centre, centreValid, den, sumconf;
    thread_local std::vector<uint32_t> rowNum;
    thread_local std::vector<int64_t> num;
    for (auto* rows : {&range, &valid, &sigma})
        rows->resize(3 * static_cast<std::size_t>(padded));
    for (auto* row : {&centre, &centreValid, &den, &sumconf})
        row->resize(w);
    rowNum.resize(3 * static_cast<std::size_t>(w));
    num.resize(w);
    for (int y = first; y < first + count; ++y) {
        for (int ii = 0; ii < 3; ++ii) {
            const int row = std::clamp(y + ii - 1, 0, m_Height - 1);
            const uint16_t* r = rr + static_cast<std::size_t>(row) * w;
            const uint16_t* j = m_JJUMP.data() + static_cast<std::size_t>(row) * w;
            int32_t* __restrict rangeRow = range.data() + ii * padded;
            int32_t* __restrict validRow = valid.data() + ii * padded;
            int32_t* __restrict sigmaRow = sigma.data() + ii * padded;
            for (int x = 0; x < w; ++x) {
                rangeRow[x + 7] = r[x];
                validRow[x + 7] = (j[x] < 7) & (r[x] > 0) ? -1 : 0;
                sigmaRow[x + 7] = j[x] > 4 ? d.ShadowRegsDqSigmaJ : 0;
            }
            for (int k = 0; k < 7; ++k) {
                for (int32_t* row : {rangeRow, validRow, sigmaRow}) {
                    row[k] = row[7];
                    row[padded - 1 - k] = row[padded - 8];
                }
            }
        }
        const uint16_t* centreRow = rr + static_cast<std::size_t>(y) * w;
        const uint16_t* centreJump = m_JJUMP.data() + static_cast<std::size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            centre[x] = centreRow[x];
            centreValid[x] = centreRow[x] > 0 && centreJump[x] < 7 ? -1 : 0;
        }
        int x = 0;
#if defined(__AVX2__)
        // Eight pixels at a time through all 45 taps, the sums held in registers and the range
        // weights gathered from the table.
        const __m256i krs = _mm256_set1_epi32(static_cast<int32_t>(kr));
        const __m256i maxIndexes = _mm256_set1_epi32(maxIndex);
        const __m256i low5 = _mm256_set1_epi32(31), one = _mm256_set1_epi32(1);
        const __m128i differenceCount = _mm_cvtsi32_si128(differenceShift);
        const __m128i indexCount = _mm_cvtsi32_si128(indexShift);
        const auto load = [](const int32_t* p) {
            return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        };
        const auto store = [](void* p, __m256i value) {
            _mm256_storeu_si256(static_cast<__m256i*>(p), value);
        };
        for (; x + 8 <= w; x += 8) {
            const __m256i ro = load(centre.data() + x), centreMask = load(centreValid.data() + x);
            __m256i weights = _mm256_setzero_si256(), counts = _mm256_setzero_si256();
            for (int ii = 0; ii < 3; ++ii) {
                __m256i rowSum = _mm256_setzero_si256();
                for (int jj = 0; jj < 15; ++jj) {
                    const int tap = ii * 15 + jj;
                    const std::size_t at = static_cast<std::size_t>(ii * padded + jj + x);
                    const __m256i r0 = load(range.data() + at), wc = load(valid.data() + at);
                    const __m256i difference = _mm256_abs_epi32(_mm256_sub_epi32(r0, ro));
                    const __m256i scaled =
                        _mm256_mullo_epi32(_mm256_srl_epi32(difference, differenceCount), krs);
                    const __m256i rd =
                        _mm256_sra_epi32(_mm256_min_epi32(scaled, maxIndexes), indexCount);
                    const __m256i wr = _mm256_i32gather_epi32(lut, _mm256_and_si256(rd, centreMask),
                                                              sizeof(int32_t));
                    const __m256i spatial =
                        _mm256_blendv_epi8(_mm256_set1_epi32(m_Dq.ws2[tap]),
                                           _mm256_set1_epi32(m_Dq.ws1[tap]), centreMask);
                    const __m256i shift =
                        _mm256_and_si256(_mm256_add_epi32(spatial, load(sigma.data() + at)), low5);
                    const __m256i ww = _mm256_srav_epi32(_mm256_and_si256(wr, wc), shift);
                    rowSum = _mm256_add_epi32(rowSum, _mm256_mullo_epi32(ww, r0));
                    weights = _mm256_add_epi32(weights, ww);
                    counts = _mm256_add_epi32(counts, _mm256_and_si256(wc, one));
                }
                store(rowNum.data() + ii * w + x, rowSum);
            }
            store(den.data() + x, weights);
            store(sumconf.data() + x, counts);
        }
#endif
        for (; x < w; ++x) {
            den[x] = 0;
            sumconf[x] = 0;
            for (int ii = 0; ii < 3; ++ii) {
                uint32_t rowSum = 0;
                for (int jj = 0; jj < 15; ++jj) {
                    const int tap = ii * 15 + jj;
                    const std::size_t at = static_cast<std::size_t>(ii * padded + jj + x);
                    const int32_t r0 = range[at], wc = valid[at];
                    const uint32_t difference = static_cast<uint32_t>(std::abs(r0 - centre[x]));
                    const uint32_t scaled = (difference >> differenceShift) * kr;
                    const int32_t rd =
                        std::min(static_cast<int32_t>(scaled), maxIndex) >> indexShift;
                    const int32_t spatial = centreValid[x] ? m_Dq.ws1[tap] : m_Dq.ws2[tap];
                    const int32_t ww =
                        (lut[rd & centreValid[x]] & wc) >> ((spatial + sigma[at]) & 31);
                    rowSum += static_cast<uint32_t>(ww * r0);
                    den[x] += ww;
                    sumconf[x] += wc & 1;
                }
                rowNum[ii * w + x] = rowSum;
            }
        }
        // Each window row's sum fits 32 bits, the three together need 64.
        for (int x = 0; x < w; ++x)
            num[x] = static_cast<int64_t>(rowNum[x]) + rowNum[w + x] + rowNum[2 * w + x];
        uint16_t* o = out + static_cast<std::size_t>(y) * w;
        if (dqNew) {
            const int divShift = d.ShadowRegsDqDivShift & 63;
            for (int x = 0; x < w; ++x) {
                uint16_t result = 0;
                if (den[x] != 0) {
                    const int64_t capped = std::min<int64_t>(num[x] >> divShift, 4294967295LL);
                    const double value = static_cast<double>(capped) / static_cast<double>(den[x]) *
                                             static_cast<double>(d.ShadowRegsDqScale) +
                                         0.5;
                    result = static_cast<uint16_t>(std::min(value, 65535.0));
                }
                const bool low = den[x] < d.ShadowRegsMinDen || sumconf[x] < d.ShadowRegsMinWc ||
                                 !centreValid[x];
                if (low && d.ShadowRegsDqInconfMode == 0)
                    result = 0;
                if (low && d.ShadowRegsDqInconfMode == 1)
                    result = static_cast<uint16_t>(centre[x]);
                o[x] = result;
            }
        } else {
            for (int x = 0; x < w; ++x) {
                const int32_t sum = den[x] < d.ShadowRegsMinDen ? 0 : den[x];
                const int64_t scaled = (num[x] * m_Dq.mulLUT[sum]) >> 14;
                o[x] = static_cast<uint16_t>(std::min<int64_t>(scaled, 65535));
            }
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
