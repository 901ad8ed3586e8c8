/*
 * Runs submitted jobs one after another on a single worker thread, with a one-slot queue between
 * it and the caller. m_Mutex guards the slot and the flags, and m_Changed signals in both
 * directions, hence notify_all. Call finish before destruction to learn of a failure, since the
 * destructor throws none.
 */
#include "tools/transform/result_writer.h"

#include <utility>

namespace pelro::transform {

ResultWriter::ResultWriter() : m_Thread([this] { run(); }) {}

ResultWriter::~ResultWriter() {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Stopping = true;
        // With the slot emptied, the worker's next wait ends in its return.
        m_Waiting.reset();
    }
    m_Changed.notify_all();
    m_Thread.join();
}

void ResultWriter::run() {
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;) {
        m_Changed.wait(lock, [this] { return m_Stopping || m_Waiting.has_value(); });
        if (!m_Waiting) {
            return;  // stopping, nothing left
        }
        std::function<void()> job = std::move(*m_Waiting);
        m_Waiting.reset();
        if (m_Failure) {
            m_Changed.notify_all();
            continue;  // after a failure nothing more is written
        }
        // Set before unlocking, so finish cannot see an empty slot and an idle worker while a job
        // is about to run.
        m_Busy = true;
        lock.unlock();
        m_Changed.notify_all();
        std::exception_ptr failure;
        try {
            job();
        } catch (...) {
            // An exception leaving the thread function would terminate the program.
            failure = std::current_exception();
        }
        lock.lock();
        m_Busy = false;
        if (failure && !m_Failure) {
            m_Failure = failure;
        }
        m_Changed.notify_all();
    }
}

void ResultWriter::throw_failure() {
    // Call with m_Mutex held. The failure stays stored, so later calls throw it again.
    if (m_Failure) {
        std::exception_ptr failure = m_Failure;
        std::rethrow_exception(failure);
    }
}

void ResultWriter::submit(std::function<void()> job) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    // A failure also ends the wait, so the caller gets the exception instead of queueing.
    m_Changed.wait(lock, [this] { return m_Failure || !m_Waiting.has_value(); });
    throw_failure();
    m_Waiting = std::move(job);
    m_Changed.notify_all();
}

void ResultWriter::finish() {
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Changed.wait(lock, [this] { return m_Failure || (!m_Waiting.has_value() && !m_Busy); });
    throw_failure();
}

}  // namespace pelro::transform
