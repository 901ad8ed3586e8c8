// The library pelro as a host with several cameras uses it: pipelines of different sizes, targets,
// calibrations and DQ parameters, used frame by frame in turn and from threads at once, every
// frame against the scalar model; every refusal of pelro_open; the frame report; a forked child.
// What needs injected OpenCL faults is in pipeline_faults_test.cpp.
#include <gtest/gtest.h>

#include <sys/types.h>
#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "include/pelro.h"
#include "pipeline/pipeline.h"
#include "tests/kernels/device_program.h"
#include "tests/model/ideal_calibration.h"
#include "tests/model/kernel_model.h"
#include "tests/support/test_support.h"

#if defined(__SANITIZE_ADDRESS__)
// As in the threading tests: LLVM inside PoCL gives a thread that builds a program an alternate
// signal stack of its own, which AddressSanitizer would try to unmap when the thread ends.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
    return "use_sigaltstack=0";
}
#endif

using namespace test_support;

namespace {

using Frame = std::vector<uint16_t>;
using Coefficients = std::array<float, 64>;

// DQ parameters that really filter (the defaults scale every result by 0), in two variants.
constexpr const char* kDqNew =
    "ShadowRegsDqScale 1\nShadowRegsDqDivShift 0\nShadowRegsMinWc 3\nShadowRegsDqKr 40\n";
constexpr const char* kDqInteger =
    "DQ_type 0\nShadowRegsSpatWeight 2\nShadowRegsMinWc 2\nShadowRegsDqKr 20\n";

Frame random_raw_frame(int width, int height, uint32_t seed) {
    std::mt19937 generator(seed);
    Frame frame(static_cast<std::size_t>(width) * height);
    for (uint16_t& word : frame)
        word = static_cast<uint16_t>(generator());
    return frame;
}

Coefficients calibration(double baseline) {
    model::IdealPair pair;
    pair.baseline = baseline;
    return model::ideal_coefficients(pair);
}

// What one pipeline must make of a raw frame, by the scalar model with the tables the library
// derives from the DQ text.
Frame model_frame(int target, int width, int height, const Coefficients& coef, const char* dq_text,
                  const Frame& raw) {
    const std::size_t n = raw.size();
    Frame yp(n), jjump(n), range(n), out(n);
    model::decode(raw.data(), static_cast<int>(n), yp.data(), jjump.data());
    if (target == PELRO_TARGET_COLUMN)
        return yp;
    const bool z = target == PELRO_TARGET_Z || target == PELRO_TARGET_Z_DQ;
    model::ruvfull(yp.data(), coef.data(), jjump.data(), range.data(), width, height, z ? 1 : 0);
    if (target == PELRO_TARGET_RANGE || target == PELRO_TARGET_Z)
        return range;
    auto tables = std::make_unique<PipelineContext>();
    SideFileSource source;
    source.dq_params_text = dq_text;
    load_dq_params(*tables, source);
    build_dq_tables(*tables);
    const DQ_params& p = tables->DQ_params_obj;
    const model::DqDefinitions definitions = kernel_test::model_definitions(p);
    const int32_t* ws1 = tables->WS[p.ShadowRegsSpatWeight];
    if (p.DQ_type == 0)
        model::dq(range.data(), jjump.data(), tables->ExpLUT, tables->MulLUT, ws1, tables->WS[3],
                  out.data(), width, height, definitions);
    else
        model::dq_new(range.data(), jjump.data(), tables->ExpLUT, ws1, tables->WS[3], out.data(),
                      width, height, definitions);
    delete[] tables->MulLUT;
    return out;
}

struct PipelineCloser {
    void operator()(pelro_pipeline* pipeline) const { pelro_close(pipeline); }
};
using Pipeline = std::unique_ptr<pelro_pipeline, PipelineCloser>;

// One camera of the rig: its pipeline's options, side files in a folder of its own or given in
// memory, and a few raw frames with the frames the model expects.
struct Camera {
    Camera(int width_, int height_, int target_, double baseline_, const char* dq_text_,
           bool files_in_folder_)
        : width(width_),
          height(height_),
          target(target_),
          baseline(baseline_),
          dq_text(dq_text_),
          files_in_folder(files_in_folder_) {}

    int width;
    int height;
    int target;
    double baseline;
    const char* dq_text;
    bool files_in_folder;  // else coefficients and DQ text go in through the options

    TempDir folder;
    Coefficients coef{};
    std::vector<Frame> raw;
    std::vector<Frame> expected;
    Pipeline pipeline;

    void open(int frames, uint32_t seed) {
        coef = calibration(baseline);
        pelro_options options = pelro_default_options();
        options.width = width;
        options.height = height;
        options.target = target;
        if (files_in_folder) {
            const bool z = target == PELRO_TARGET_Z || target == PELRO_TARGET_Z_DQ;
            write_binary(folder.file(z ? "Zcoef.bin" : "Rcoef.bin"), coef.data(), COEF_FILE_BYTES);
            write_file(folder.file("DQ_params.txt"), dq_text);
            const std::string path = folder.path().string();
            options.side_files = path.c_str();
            open_with(options);
        } else {
            options.coefficients = coef.data();
            options.dq_params_text = dq_text;
            open_with(options);
        }
        for (int i = 0; i < frames; ++i) {
            raw.push_back(random_raw_frame(width, height, seed + i));
            expected.push_back(model_frame(target, width, height, coef, dq_text, raw.back()));
        }
    }

    void open_with(const pelro_options& options) {
        char message[512];
        pelro_pipeline* made = nullptr;
        ASSERT_EQ(pelro_open(&options, &made, message, sizeof(message)), etSuccess) << message;
        EXPECT_STREQ(message, "");
        pipeline.reset(made);
    }

    // Frame `i` through the pipeline; the frame, or an empty one when the call failed.
    Frame transform(std::size_t i) const {
        Frame out(raw[i].size(), 0xBEEF);
        if (pelro_transform(pipeline.get(), PELRO_SOURCE_RAW, raw[i].data(), out.data(), nullptr) !=
            etSuccess)
            return {};
        return out;
    }
};

// Three cameras that differ in everything a pipeline is built from.
std::vector<std::unique_ptr<Camera>> rig() {
    std::vector<std::unique_ptr<Camera>> cameras;
    cameras.push_back(
        std::unique_ptr<Camera>(new Camera(64, 48, PELRO_TARGET_Z_DQ, 75.0, kDqNew, true)));
    cameras.push_back(std::unique_ptr<Camera>(
        new Camera(37, 21, PELRO_TARGET_RANGE_DQ, 120.0, kDqInteger, false)));
    cameras.push_back(
        std::unique_ptr<Camera>(new Camera(50, 7, PELRO_TARGET_Z, 40.0, kDqNew, true)));
    return cameras;
}

TEST(Pipelines, ThreePipelinesUsedInTurnEachMatchTheModel) {
    auto cameras = rig();
    for (std::size_t c = 0; c < cameras.size(); ++c)
        cameras[c]->open(4, 100 * static_cast<uint32_t>(c));
    for (std::size_t i = 0; i < 4; ++i)
        for (const auto& camera : cameras) {
            SCOPED_TRACE("camera of " + std::to_string(camera->width) + " x " +
                         std::to_string(camera->height) + ", frame " + std::to_string(i));
            EXPECT_EQ(camera->transform(i), camera->expected[i]);
        }
}

// Cameras that start together: three pipelines opened from three threads at once.
TEST(Pipelines, PipelinesOpenedAtOnceFromSeveralThreadsAllWork) {
    auto cameras = rig();
    std::vector<std::thread> threads;
    for (std::size_t c = 0; c < cameras.size(); ++c)
        threads.emplace_back([&, c] { cameras[c]->open(1, 50 + static_cast<uint32_t>(c)); });
    for (std::thread& thread : threads)
        thread.join();
    for (const auto& camera : cameras) {
        ASSERT_NE(camera->pipeline, nullptr);
        EXPECT_EQ(camera->transform(0), camera->expected[0]);
    }
}

// Two threads per pipeline and three pipelines at once: each pipeline serialises its own calls,
// and no frame of one pipeline meets another's.
TEST(Pipelines, ThreadsOnSeveralPipelinesAndOnOnePipelineGetTheirOwnFrames) {
    auto cameras = rig();
    for (std::size_t c = 0; c < cameras.size(); ++c)
        cameras[c]->open(3, 1000 + 10 * static_cast<uint32_t>(c));
    constexpr int kRounds = 15;
    std::vector<std::vector<std::size_t>> wrong(cameras.size() * 2);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < wrong.size(); ++t) {
        threads.emplace_back([&, t] {
            const Camera& camera = *cameras[t / 2];
            for (int round = 0; round < kRounds; ++round) {
                const std::size_t i = (round + t) % camera.raw.size();
                if (camera.transform(i) != camera.expected[i])
                    wrong[t].push_back(i);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (std::size_t t = 0; t < wrong.size(); ++t)
        EXPECT_TRUE(wrong[t].empty())
            << "thread " << t << ": " << wrong[t].size() << " wrong frames";
}

// ---- pelro_open's refusals.

struct Refusal {
    const char* name;
    std::function<void(pelro_options&, const TempDir&)> set_up;
    int result;
    const char* message;  // a part of the message
};

void zcoef(const TempDir& folder, std::size_t bytes) {
    const Coefficients coef = calibration(75.0);
    write_binary(folder.file("Zcoef.bin"), coef.data(), bytes);
}

const Refusal kRefusals[] = {
    {"zero width", [](pelro_options& o, const TempDir&) { o.width = 0; }, etFailure,
     "frames of 0 x 24 cannot be used"},
    {"negative height", [](pelro_options& o, const TempDir&) { o.height = -3; }, etFailure,
     "frames of 32 x -3 cannot be used"},
    {"frame beyond 4 GiB", [](pelro_options& o, const TempDir&) { o.width = o.height = 65536; },
     etFailure, "a frame must fit in 4 GiB"},
    {"more memory than the machine has",
     [](pelro_options& o, const TempDir& f) {
         zcoef(f, 240);
         o.dq_params_text = kDqNew;
         o.width = o.height = 46340;  // 4 GiB a frame, about 30 bytes a pixel in all
     },
     etFailure, "init_opencl frames of 46340 x 46340 need "},
    {"target without frames", [](pelro_options& o, const TempDir&) { o.target = 2; },
     etUnsupportedTarget, "target type 2 produces no frame"},
    {"unknown target", [](pelro_options& o, const TempDir&) { o.target = 42; }, etUnsupportedTarget,
     "target type 42 produces no frame"},
    {"missing calibration", [](pelro_options&, const TempDir&) {}, etFileNotFound,
     "Zcoef.bin: cannot be opened, or is no regular file"},
    {"short calibration", [](pelro_options&, const TempDir& f) { zcoef(f, 100); },
     etInvalidSideFile, "Zcoef.bin: holds only 25 of 60 floats (100 bytes)"},
    {"DQ target without DQ parameters", [](pelro_options&, const TempDir& f) { zcoef(f, 240); },
     etInvalidSideFile,
     "DQ_params.txt: is missing: the DQ filter would run with the library's "
     "defaults"},
    {"refused DQ value",
     [](pelro_options&, const TempDir& f) {
         zcoef(f, 240);
         write_file(f.file("DQ_params.txt"), "ShadowRegsDqScale 1\nShadowRegsSpatWeight 7\n");
     },
     etInvalidSideFile, "DQ_params.txt:2: "},
    {"DQ value that wraps",
     [](pelro_options&, const TempDir& f) {
         zcoef(f, 240);
         write_file(f.file("DQ_params.txt"), "ShadowRegsDqScale 65537\n");
     },
     etInvalidSideFile, "DQ_params.txt:1: "},
    {"DQ text with a value that is no number",
     [](pelro_options& o, const TempDir& f) {
         zcoef(f, 240);
         o.dq_params_text = "ShadowRegsDqScale 1\nShadowRegsDqKr twelve\n";
     },
     etInvalidSideFile, "dq_params_text:2: "},
};

void PrintTo(const Refusal& refusal, std::ostream* out) {
    *out << refusal.name;
}

class PelroOpen : public ::testing::TestWithParam<Refusal> {};

TEST_P(PelroOpen, RefusesWithACodeAndAMessage) {
    const Refusal& refusal = GetParam();
    TempDir folder;
    const std::string path = folder.path().string();
    pelro_options options = pelro_default_options();
    options.width = 32;
    options.height = 24;
    options.side_files = path.c_str();
    refusal.set_up(options, folder);
    char message[1024] = "untouched";
    pelro_pipeline* pipeline = reinterpret_cast<pelro_pipeline*>(&options);
    EXPECT_EQ(pelro_open(&options, &pipeline, message, sizeof(message)), refusal.result);
    EXPECT_EQ(pipeline, nullptr);
    EXPECT_NE(std::string(message).find(refusal.message), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(Refusals, PelroOpen, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c != '\0'; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c)))
                                     name += *c;
                             return name;
                         });

TEST(PelroOpenArguments, NullArgumentsAndShortMessageBuffers) {
    pelro_options options = pelro_default_options();
    pelro_pipeline* pipeline = nullptr;
    char message[8] = "xxxxxxx";
    EXPECT_EQ(pelro_open(nullptr, &pipeline, message, sizeof(message)), etNullArgument);
    EXPECT_EQ(std::string(message), "no opti");  // cut to the buffer, always terminated
    EXPECT_EQ(pelro_open(&options, nullptr, nullptr, 0), etNullArgument);
    EXPECT_EQ(pelro_open(&options, &pipeline, message, 0), etFailure);  // width 0
    EXPECT_EQ(std::string(message), "no opti");  // a size of 0 writes nothing
    pelro_close(nullptr);
    EXPECT_STREQ(pelro_version(), PELRO_VERSION_TEXT);
}

// What a host may leave to the options: the defaults of DQ parameters when it asks for them, a
// key the filter does not know (a warning only), DQ parameters of an unfiltered target, target
// types without a calibration.
TEST(PelroOpenArguments, AcceptsWhatIsOnlyWarnedAbout) {
    TempDir folder;
    zcoef(folder, 240);
    const std::string path = folder.path().string();
    pelro_options options = pelro_default_options();
    options.width = 16;
    options.height = 4;
    options.side_files = path.c_str();
    options.allow_default_dq_params = 1;
    pelro_pipeline* pipeline = nullptr;
    char message[256];
    EXPECT_EQ(pelro_open(&options, &pipeline, message, sizeof(message)), etSuccess) << message;
    pelro_close(pipeline);

    options.allow_default_dq_params = 0;
    options.dq_params_text = "ShadowRegsDqScale 1\nSomethingElse 4\n";
    EXPECT_EQ(pelro_open(&options, &pipeline, message, sizeof(message)), etSuccess) << message;
    pelro_close(pipeline);

    options.target = PELRO_TARGET_Z;  // unfiltered: what the DQ parameters hold does not matter
    options.dq_params_text = "ShadowRegsSpatWeight 9\n";
    EXPECT_EQ(pelro_open(&options, &pipeline, message, sizeof(message)), etSuccess) << message;
    pelro_close(pipeline);

    options.target = PELRO_TARGET_COLUMN;
    options.side_files = "a folder that does not exist";
    EXPECT_EQ(pelro_open(&options, &pipeline, message, sizeof(message)), etSuccess) << message;
    pelro_close(pipeline);
}

// The side-file folder is UTF-8, beyond Latin-1 too, on both systems.
TEST(PelroOpenArguments, SideFilesFolderIsUtf8) {
    TempDir base;
    const std::string folder = base.path().u8string() +
                               "/kamera \xc5\x81\xc3\xb3"
                               "d\xc5\xba";
    std::filesystem::create_directory(std::filesystem::u8path(folder));
    const Coefficients coef = calibration(75.0);
    std::ofstream(std::filesystem::u8path(folder + "/Zcoef.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(coef.data()), COEF_FILE_BYTES);
    std::ofstream(std::filesystem::u8path(folder + "/DQ_params.txt")) << kDqNew;
    pelro_options options = pelro_default_options();
    options.width = 16;
    options.height = 4;
    options.side_files = folder.c_str();
    pelro_pipeline* pipeline = nullptr;
    char message[512];
    EXPECT_EQ(pelro_open(&options, &pipeline, message, sizeof(message)), etSuccess) << message;
    pelro_close(pipeline);
}

// ---- pelro_transform.

TEST(PelroTransform, RefusesBadCallsAndReportsWhatAFrameHolds) {
    pelro_options options = pelro_default_options();
    options.width = 8;
    options.height = 2;
    options.target = PELRO_TARGET_Z;
    const Coefficients coef = calibration(75.0);
    options.coefficients = coef.data();
    pelro_pipeline* opened = nullptr;
    ASSERT_EQ(pelro_open(&options, &opened, nullptr, 0), etSuccess);
    const Pipeline pipeline(opened);

    // Jump codes 0..6 are valid, 7 and above not; columns of the middle of the projector.
    Frame raw(16);
    for (std::size_t i = 0; i < raw.size(); ++i)
        raw[i] = static_cast<uint16_t>(((i % 9) << 10) | 0x0F0);
    Frame out(16);
    pelro_frame_report report;
    report.input_valid = 99;
    EXPECT_EQ(pelro_transform(nullptr, 4, raw.data(), out.data(), &report), etNullArgument);
    EXPECT_EQ(report.input_valid, 0u);  // zeroed on every failure
    EXPECT_EQ(pelro_transform(pipeline.get(), 4, nullptr, out.data(), nullptr), etNullArgument);
    EXPECT_EQ(pelro_transform(pipeline.get(), 4, raw.data(), nullptr, nullptr), etNullArgument);
    EXPECT_EQ(pelro_transform(pipeline.get(), 2, raw.data(), out.data(), nullptr), etFailure);
    EXPECT_EQ(pelro_transform(pipeline.get(), 6, raw.data(), out.data(), nullptr),
              etUnsupportedTarget);

    ASSERT_EQ(pelro_transform(pipeline.get(), 4, raw.data(), out.data(), &report), etSuccess);
    EXPECT_EQ(out, model_frame(PELRO_TARGET_Z, 8, 2, coef, "", raw));
    std::size_t valid = 0, saturated = 0;
    for (uint16_t word : out) {
        valid += word != 0 && word != 65535;
        saturated += word == 65535;
    }
    EXPECT_EQ(report.input_valid, 14u);  // i % 9 < 7 for 14 of the 16 pixels
    EXPECT_EQ(report.output_valid, valid);
    EXPECT_GT(report.output_valid, 0u);
    EXPECT_EQ(report.output_saturated, saturated);
    EXPECT_EQ(report.empty, 0);
}

// A calibration that triangulates nothing gives frames of zeros: the report calls them empty.
TEST(PelroTransform, AFrameWithoutValuesFromValidInputIsEmpty) {
    pelro_options options = pelro_default_options();
    options.width = 8;
    options.height = 2;
    options.target = PELRO_TARGET_RANGE;
    const Coefficients zeros{};
    options.coefficients = zeros.data();
    pelro_pipeline* opened = nullptr;
    ASSERT_EQ(pelro_open(&options, &opened, nullptr, 0), etSuccess);
    const Pipeline pipeline(opened);
    const Frame raw(16, 0x00F0);  // jump code 0 everywhere
    Frame out(16, 1);
    pelro_frame_report report;
    ASSERT_EQ(pelro_transform(pipeline.get(), 4, raw.data(), out.data(), &report), etSuccess);
    EXPECT_EQ(out, Frame(16, 0));
    EXPECT_EQ(report.input_valid, 16u);
    EXPECT_EQ(report.output_valid, 0u);
    EXPECT_EQ(report.empty, 1);
    const Frame invalid(16, 7 << 10);  // nothing to see: not empty, only dark
    ASSERT_EQ(pelro_transform(pipeline.get(), 4, invalid.data(), out.data(), &report), etSuccess);
    EXPECT_EQ(report.input_valid, 0u);
    EXPECT_EQ(report.empty, 0);
}

// ---- Processes.

#if !defined(_WIN32)
// A child forked after its parent used a pipeline gets an error at once from the inherited
// pipeline and from a new one, and never touches the runtime; the parent goes on as before.
TEST(PipelineProcesses, ForkedChildGetsAnErrorAtOnceAndTheParentGoesOn) {
    Camera camera(24, 8, PELRO_TARGET_Z_DQ, 75.0, kDqNew, false);
    camera.open(1, 7);
    ASSERT_EQ(camera.transform(0), camera.expected[0]);

    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        const auto start = std::chrono::steady_clock::now();
        Frame out(camera.raw[0].size());
        const int inherited = pelro_transform(camera.pipeline.get(), PELRO_SOURCE_RAW,
                                              camera.raw[0].data(), out.data(), nullptr);
        pelro_options options = pelro_default_options();
        options.width = 24;
        options.height = 8;
        options.target = PELRO_TARGET_COLUMN;
        pelro_pipeline* fresh = nullptr;
        char message[512];
        const int opened = pelro_open(&options, &fresh, message, sizeof(message));
        pelro_close(camera.pipeline.release());  // frees its host memory only
        const bool quick = std::chrono::steady_clock::now() - start < std::chrono::seconds(1);
        const bool said = std::string(message).find(
                              "initialise in the child before any "
                              "pipeline exists in the parent") != std::string::npos;
        _exit(inherited == etWrongProcess && opened == etWrongProcess && fresh == nullptr &&
                      quick && said
                  ? 0
                  : 1);
    }
    int status = 0;
    if (!test_support::wait_for_child(child, status, 10))
        FAIL() << "the child hung";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(camera.transform(0), camera.expected[0]);
}
#endif

}  // namespace
