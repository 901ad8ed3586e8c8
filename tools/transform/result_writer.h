// Writes the results of one frame while the library makes the next: one thread of its own takes
// the jobs in order, at most one waiting behind the one it runs, so that encoding PNG files and
// writing them overlaps with the library's work. The first failure of a job stops the jobs after it
// and is thrown, as it was, by the next submit or by finish.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace pelro::transform {

class ResultWriter {
  public:
    ResultWriter();
    // Waits for the job being run; the jobs still waiting are dropped.
    ~ResultWriter();
    ResultWriter(const ResultWriter&) = delete;
    ResultWriter& operator=(const ResultWriter&) = delete;

    // Queues `job` after the others, waiting while one is queued already. Throws the failure of an
    // earlier job.
    void submit(std::function<void()> job);
    // Waits until every job has run. Throws the failure of a job.
    void finish();

  private:
    void run();
    void throw_failure();

    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::optional<std::function<void()>> m_Waiting;
    bool m_Busy = false;
    bool m_Stopping = false;
    std::exception_ptr m_Failure;
    std::thread m_Thread;  // last: started when the rest is ready
};

}  // namespace pelro::transform
