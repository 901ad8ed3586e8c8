// Native C++ of the device program's arithmetic, written to be as fast as this machine's cores
// allow: each thread's band of rows a few rows at a time through decode, range, the DQ filter's
// per-neighbour values and the filter, so that the filter reads them from the cache; the filter's
// 45 taps in the widest vectors the build targets (AVX-512: 16 pixels at once, the range weights
// gathered from the table; AVX2: 8), the per-frame synchronisation of a pool of threads that spin
// briefly before they sleep. It gives the same bits as the scalar model (see
// differences_from_model, which the benchmark runs before it times).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/model/kernel_model.h"

namespace native {

using Frame = std::vector<uint16_t>;

// Threads that each take one band of rows of a job; the caller's thread takes the first band. A
// worker spins for a short while on a new job before it sleeps, so that the two jobs of a frame
// and the frames of a run start without a wake-up each, and an idle pool costs nothing.
class RowPool {
  public:
    explicit RowPool(int threads);
    ~RowPool();
    RowPool(const RowPool&) = delete;
    RowPool& operator=(const RowPool&) = delete;

    int threads() const { return static_cast<int>(m_Workers.size()) + 1; }
    // Runs job(first row, row count) over rows [0, height) and returns when every band is done.
    void run(int height, const std::function<void(int, int)>& job);

  private:
    void work(int band);
    void band(int index);

    std::vector<std::thread> m_Workers;
    std::mutex m_Mutex;
    std::condition_variable m_Start;
    const std::function<void(int, int)>* m_Job = nullptr;
    int m_Height = 0;
    std::atomic<unsigned> m_Generation{0};
    std::atomic<int> m_Pending{0};
    std::atomic<int> m_Sleepers{0};
    bool m_Stop = false;
};

// The DQ filter's set-up: its definitions, its variant and the host's tables.
struct DqSetup {
    model::DqDefinitions definitions;
    int dq_type = 1;  // 0 "dq", otherwise "dq_new"
    std::vector<int32_t> expLUT, mulLUT, ws1, ws2;
};

// The route raw frame -> column words and jump codes -> range or Z -> DQ filter.
class FullDqRoute {
  public:
    FullDqRoute(int width, int height, const float* coef, int zmode, DqSetup dq, RowPool& pool);

    void run(const uint16_t* raw, uint16_t* out);

    // The stages alone, on the caller's thread, for a band of rows: decode and range, then the
    // filter's neighbour values of the range rows (which the filter of a row reads for the rows
    // above and below it too), then the filter.
    void decode_rows(const uint16_t* raw, int first, int count);
    void range_rows(int first, int count);
    void neighbour_rows(int first, int count);
    void dq_rows(uint16_t* out, int first, int count);

    const Frame& columns() const { return m_YP; }
    const Frame& jump_codes() const { return m_JJUMP; }
    const Frame& ranges() const { return m_R; }

  private:
    int m_Width, m_Height, m_Zmode;
    std::vector<float> m_Coef;
    DqSetup m_Dq;
    RowPool& m_Pool;
    Frame m_YP, m_JJUMP, m_R;
    // Per frame row, with the edge pixels repeated 7 times on either side (m_Padded words a row):
    // the range, the validity mask (-1 valid, 0 not), the jump-code shift, and per pixel the
    // number of valid pixels in the 15 of the window row that starts there.
    int m_Padded;
    std::vector<int32_t> m_Range, m_Valid, m_Sigma, m_Count;
    // The padded rows' ranges and gates (the jump-code shift, plus 32 where the pixel is invalid)
    // by pairs of 16-bit words, one pair per padded word m: word m in the low half, word m + 1 in
    // the high one, so that the 16 pairs from x + jj on hold taps jj and jj + 1 of the 16 pixels
    // from x.
    std::vector<uint32_t> m_PairRange, m_PairGate;
};

// Compares every stage of the route with the scalar model on `raw`; returns a description of the
// first difference, or an empty text.
std::string differences_from_model(FullDqRoute& route, const uint16_t* raw, int width, int height,
                                   const float* coef, int zmode, const DqSetup& dq);

}  // namespace native
