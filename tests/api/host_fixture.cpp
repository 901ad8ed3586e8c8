/*
 * Sets up the files and registry value through which the library finds its logger configuration,
 * calibrations and DQ parameters, and computes the frames it should then return. The side files go
 * into the fixture's temporary folder, which is also the working directory, so model_output reads
 * back by bare name what the write methods stored. A test must therefore write its side files
 * before it transforms a frame or asks for the model's result.
 */
#include "tests/api/host_fixture.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "config/default_paths.h"
#include "pipeline/pipeline.h"
#include "tests/kernels/device_program.h"
#include "tests/model/ideal_calibration.h"
#include "tests/model/kernel_model.h"

namespace host_test {

using namespace test_support;

DefaultConfigFile::DefaultConfigFile(const std::string& contents) : m_Path(DefaultConfigPath()) {
    const std::filesystem::path folder = std::filesystem::path(m_Path).parent_path();
    // True just when the call made the folder, so the destructor leaves a folder that was there
    // before.
    m_MadeFolder = std::filesystem::create_directories(folder);
    write_file(m_Path, contents);
}

DefaultConfigFile::~DefaultConfigFile() {
    // The error_code overloads keep the destructor from throwing; a folder that has gained other
    // files is not empty and so stays.
    std::error_code ignored;
    std::filesystem::remove(m_Path, ignored);
    if (m_MadeFolder)
        std::filesystem::remove(std::filesystem::path(m_Path).parent_path(), ignored);
}

// m_Folder is declared before m_LogPath, so it already exists when the log path is built from it.
Host::Host() : m_LogPath(m_Folder.file("pelro.log")) {
    const std::string ini = m_Folder.file("PELROControls.ini");
    write_file(ini, "[Logger]\nLoggerEnable=on\nLoggerType=file\nLogFilePath=" + m_LogPath +
                        "\nLogPriority=7\n");
    m_Registry.set_string("SOFTWARE\\Orvex\\PELRO", "ConfigPath", ini);
}

void Host::write_calibrations() const {
    model::IdealPair pair;
    const auto range = model::ideal_coefficients(pair);
    write_binary(m_Folder.file("Rcoef.bin"), range.data(), COEF_FILE_BYTES);
    // Z differs from range only by zmode; the same coefficients serve both.
    write_binary(m_Folder.file("Zcoef.bin"), range.data(), COEF_FILE_BYTES);
}

void Host::write_dq_params(const std::string& text) const {
    write_file(m_Folder.file("DQ_params.txt"), text);
}

void Host::remove(const std::string& name) const {
    std::remove(m_Folder.file(name).c_str());
}

std::vector<std::string> Host::log() const {
    // Read as text, as the logger wrote it: Windows' CR LF line ends come back as line feeds.
    std::ifstream file(m_LogPath);
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A message brings its own line feed and the logger adds one, so a blank line parts the
    // entries: "a\n\nb\n\n" gives "a\n" and "b\n". A missing or empty log gives no entries.
    while (start < text.size()) {
        std::size_t end = text.find("\n\n", start);
        if (end == std::string::npos)
            end = text.size() - 1;
        lines.push_back(text.substr(start, end + 1 - start));
        start = end + 2;
    }
    return lines;
}

// The result is also empty when the line is the last one logged.
std::vector<std::string> Host::log_after(const std::string& line) const {
    std::vector<std::string> lines = log();
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == line)
            return {lines.begin() + static_cast<std::ptrdiff_t>(i) + 1, lines.end()};
    return lines;
}

std::vector<uint16_t> random_raw_frame(int width, int height, uint32_t seed) {
    std::mt19937 generator(seed);
    // Widened before multiplying, so the product is not computed in int.
    std::vector<uint16_t> frame(static_cast<std::size_t>(width) * height);
    for (auto& word : frame)
        word = static_cast<uint16_t>(generator());
    return frame;
}

namespace {

// Entries beyond the COEF_FILE_COUNT floats read from the file stay 0.
std::vector<float> read_coefficients(const char* name) {
    std::vector<float> coef(COEF_MAX, 0.0f);
    std::ifstream file(name, std::ios::binary);
    file.read(reinterpret_cast<char*>(coef.data()), COEF_FILE_COUNT * sizeof(float));
    return coef;
}

}  // namespace

// Follows the route in stages: split the words into columns and jump codes, triangulate with the
// calibration, then filter. Targets 4, 0 and 1 return early with an intermediate frame, and
// sources 0 and 1 enter at the filter.
std::vector<uint16_t> model_output(int source_type, int target_type, int width, int height,
                                   const std::vector<uint16_t>& input) {
    const int n = width * height;
    const bool z = target_type == 1 || target_type == 6;
    std::vector<uint16_t> yp(n), jjump(n), range(n), out(n);
    if (source_type == 4 || source_type == 5) {
        model::decode(input.data(), n, yp.data(), jjump.data());
        if (target_type == 4)
            return yp;
    } else if (source_type == 6) {
        for (int i = 0; i < n; ++i) {
            // An already decoded word packs both values: 15365 gives column 5 and, from bits
            // 10..12, jump code 7.
            yp[i] = input[i] & 1023;
            jjump[i] = (input[i] >> 10) & 7;
        }
    }
    if (source_type == 0 || source_type == 1) {
        range = input;  // the post-range route filters the input with every jump code 0
    } else {
        const std::vector<float> coef = read_coefficients(z ? "Zcoef.bin" : "Rcoef.bin");
        model::ruvfull(yp.data(), coef.data(), jjump.data(), range.data(), width, height,
                       z ? 1 : 0);
        if (target_type == 0 || target_type == 1)
            return range;
    }

    // The weight tables and parameters as the library derives them from "DQ_params.txt".
    PipelineContext& tables = g_PipelineContext;
    // The parameters must be loaded before the tables are built, and both land in the global
    // context that is read below.
    load_dq_params();
    build_dq_tables();
    const DQ_params& p = tables.DQ_params_obj;
    const model::DqDefinitions definitions = kernel_test::model_definitions(p);
    // The first spatial weight table is chosen by the parameters; the second is WS[3] in both
    // filters.
    const int32_t* ws1 = tables.WS[p.ShadowRegsSpatWeight];
    if (p.DQ_type == 0)
        model::dq(range.data(), jjump.data(), tables.ExpLUT, tables.MulLUT, ws1, tables.WS[3],
                  out.data(), width, height, definitions);
    else
        model::dq_new(range.data(), jjump.data(), tables.ExpLUT, ws1, tables.WS[3], out.data(),
                      width, height, definitions);
    // The multiplication table is on the heap and is released here; clearing the pointer keeps the
    // global context from holding a dangling one for later calls.
    delete[] tables.MulLUT;
    tables.MulLUT = nullptr;
    return out;
}

}  // namespace host_test
