// Surroundings of a test that initialises the device pipeline: a temporary working directory for
// the side files and a logger that keeps every line, installed as the pipeline's logger.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "pipeline/pipeline_context.h"
#include "tests/support/test_support.h"

namespace test_support {

class PipelineScene {
  public:
    PipelineScene() : m_WorkingDirectory(m_Folder.path()) {
        g_PipelineContext.log_wrapper = &m_Log.wrapper;
    }
    ~PipelineScene() { g_PipelineContext.log_wrapper = nullptr; }
    PipelineScene(const PipelineScene&) = delete;
    PipelineScene& operator=(const PipelineScene&) = delete;

    // "DQ_params.txt" with one "key value" line per pair.
    void write_dq_params(const std::vector<std::pair<std::string, int>>& pairs) const {
        write_file(m_Folder.file("DQ_params.txt"), dq_params_text(pairs));
    }
    void write_coefficients(const std::string& name, const float* values, std::size_t count) const {
        write_binary(m_Folder.file(name), values, count * sizeof(float));
    }

    const std::vector<LogLine>& lines() const { return m_Log.logger.lines; }
    std::vector<std::string> texts() const { return m_Log.logger.texts(); }
    void clear_log() { m_Log.logger.clear(); }

  private:
    TempDir m_Folder;
    ScopedWorkingDirectory m_WorkingDirectory;
    CapturingWrapper m_Log;
};

}  // namespace test_support
