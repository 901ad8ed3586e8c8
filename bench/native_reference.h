// Native C++ of the device program's arithmetic, written for the compiler's vectoriser (one frame
// row at a time, the inner loops over the pixels of a row) and run on a pool of threads that share
// out the rows: what the same work costs on the host's own cores without OpenCL. It gives the same
// bits as the scalar model (see differences_from_model, which the benchmark runs before it times).
#pragma once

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

// Threads that each take one band of rows of a job; the caller's thread takes the first band.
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
    std::condition_variable m_Start, m_Done;
    const std::function<void(int, int)>* m_Job = nullptr;
    int m_Height = 0;
    unsigned m_Generation = 0;
    int m_Pending = 0;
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

    // The three stages alone, on the caller's thread, for a band of rows.
    void decode_rows(const uint16_t* raw, int first, int count);
    void range_rows(int first, int count);
    void dq_rows(const uint16_t* rr, uint16_t* out, int first, int count);

    const Frame& columns() const { return m_YP; }
    const Frame& jump_codes() const { return m_JJUMP; }
    const Frame& ranges() const { return m_R; }

  private:
    int m_Width, m_Height, m_Zmode;
    std::vector<float> m_Coef;
    DqSetup m_Dq;
    RowPool& m_Pool;
    Frame m_YP, m_JJUMP, m_R;
};

// Compares every stage of the route with the scalar model on `raw`; returns a description of the
// first difference, or an empty text.
std::string differences_from_model(FullDqRoute& route, const uint16_t* raw, int width, int height,
                                   const float* coef, int zmode, const DqSetup& dq);

}  // namespace native
