// A pipeline as an object: its own context (device buffers, queue, host frames, tables, geometry,
// DQ parameters, kernels), its target type, its lock, and the process it belongs to. The library
// pelro hands these out through include/pelro.h; any number may live in one process.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "include/pelro.h"
#include "pipeline/pipeline_context.h"

namespace pelro {

class Pipeline {
  public:
    // Builds a pipeline for `options` (see pelro_open): the result code, the pipeline on
    // etSuccess, and otherwise a message of what is wrong. Never throws but std::bad_alloc.
    static int open(const pelro_options& options, std::unique_ptr<Pipeline>& pipeline,
                    std::string& message);

    ~Pipeline();
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // One frame of the pipeline's size (see pelro_transform); calls from several threads are
    // serialised by the pipeline's lock.
    int transform(int source_type, const uint16_t* input, uint16_t* output,
                  pelro_frame_report* report);

  private:
    Pipeline() = default;

    std::mutex m_Lock;
    PipelineContext m_Context;
    int m_Target = 0;
    uint64_t m_Process = 0;  // the process that opened it
};

}  // namespace pelro
