// pelro-transform's frame rate against the library's own, on a recording of 300 frames of the
// synthetic sphere scene (640x480 by default) through the full DQ route (raw -> z-dq): the library
// in this process through its two exports, and the tool as a separate process writing raw output
// and PNG output at each PNG compression level asked for. The tool's rate is its own summary's
// (the frames' time, without the initialisation) and the whole run's (process start to end);
// each block runs every contender once, in turn, so that all see the same state of a shared,
// noisy machine, and the medians over the blocks are compared. Run it under taskset:
//     taskset -c 8,9,10 pelro_tool_throughput [--tool=PATH] [--blocks=5] [--frames=300]
//         [--size=640x480] [--levels=0,1,3,6]
// (the tool of the same build tree by default).
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "PELROFormatTransformer.h"
#include "pipeline/side_file_formats.h"
#include "tests/support/test_support.h"
#include "tools/synth/ideal_rig.h"
#include "tools/synth/scene.h"
#include "tools/synth/side_files.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
    std::string tool = PELRO_TRANSFORM_EXECUTABLE;
    int blocks = 5;
    int frames = 300;
    int width = 640;
    int height = 480;
    std::vector<int> levels{0, 1, 3, 6};
};

Options parse(int argc, char** argv) {
    Options options;
    for (int a = 1; a < argc; ++a) {
        const std::string argument = argv[a];
        int value = 0;
        if (argument.rfind("--tool=", 0) == 0) {
            options.tool = argument.substr(7);
        } else if (std::sscanf(argv[a], "--blocks=%d", &value) == 1 && value > 0) {
            options.blocks = value;
        } else if (std::sscanf(argv[a], "--frames=%d", &value) == 1 && value > 0) {
            options.frames = value;
        } else if (std::sscanf(argv[a], "--size=%dx%d", &options.width, &options.height) == 2) {
        } else if (argument.rfind("--levels=", 0) == 0) {
            options.levels.clear();
            for (const char* next = argv[a] + 9; *next != '\0';) {
                char* end = nullptr;
                options.levels.push_back(static_cast<int>(std::strtol(next, &end, 10)));
                next = *end == ',' ? end + 1 : end;
            }
        } else {
            std::fprintf(stderr,
                         "usage: %s --tool=PATH [--blocks=N] [--frames=K] [--size=WxH] "
                         "[--levels=0,1,6]\n",
                         argv[0]);
            std::exit(2);
        }
    }
    return options;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct ToolRate {
    double summary = 0;  // frames/s of the tool's summary line
    double whole = 0;    // frames / the whole process's time
};

// Runs the tool once; its rate from the summary ("300 frames 2.91 s (103.1 frames/s") and the
// process time.
ToolRate run_tool(const std::string& command, int frames) {
    const auto start = Clock::now();
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[512];
    while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        out += buffer;
    }
    const int status = pipe != nullptr ? pclose(pipe) : -1;
    ToolRate rate;
    rate.whole = frames / seconds_since(start);
    const size_t at = out.find(" frames/s");
    const size_t open = out.rfind('(', at);
    if (status != 0 || at == std::string::npos || open == std::string::npos) {
        std::fprintf(stderr, "the tool failed: %s\n%s", command.c_str(), out.c_str());
        std::exit(1);
    }
    rate.summary = std::atof(out.c_str() + open + 1);
    return rate;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    test_support::TempDir dir;
    const fs::path folder = dir.path();

    const pelro::synth::IdealRig rig = pelro::synth::default_rig(options.width, options.height);
    const auto scene = pelro::synth::render_scene(pelro::synth::SceneKind::SphereBeforeWall, rig);
    const auto coefficients = pelro::synth::ideal_coefficients(rig);
    for (const char* name :
         {side_file_formats::kRangeCoefficientFileName, side_file_formats::kZCoefficientFileName}) {
        pelro::synth::write_coefficient_file((folder / name).string(), coefficients);
    }
    pelro::synth::write_text_file((folder / side_file_formats::kDqParamsFileName).string(),
                                  pelro::synth::ideal_dq_params_text());
    {
        std::ofstream recording(folder / "rec.raw", std::ios::binary);
        for (int i = 0; i < options.frames; ++i) {
            recording.write(reinterpret_cast<const char*>(scene.raw.data()),
                            static_cast<std::streamsize>(2 * scene.raw.size()));
        }
    }

    // In process: the library as the tool calls it, frame after frame.
    test_support::ScopedWorkingDirectory in_side_folder(folder);
    if (PELROTransfromInit(options.width, options.height, PELRO_TARGET_Z_DQ) != etSuccess) {
        std::fprintf(stderr, "the library did not initialise\n");
        return 1;
    }
    std::vector<uint16_t> result(scene.raw.size());
    auto in_process = [&] {
        const auto start = Clock::now();
        for (int i = 0; i < options.frames; ++i) {
            if (PELROTransfrom(PELRO_SOURCE_RAW, PELRO_TARGET_Z_DQ, options.width, options.height,
                               scene.raw.data(), result.data()) != etSuccess) {
                std::fprintf(stderr, "a transform failed\n");
                std::exit(1);
            }
        }
        return options.frames / seconds_since(start);
    };

    const std::string base = "'" + options.tool + "' '" + (folder / "rec.raw").string() +
                             "' --size " + std::to_string(options.width) + "x" +
                             std::to_string(options.height) + " --side-files '" + folder.string() +
                             "' --target z-dq";
    struct Contender {
        std::string name;
        std::string command;
        std::vector<double> summary{};
        std::vector<double> whole{};
    };
    std::vector<Contender> tools = {
        {"raw", base + " --out '" + (folder / "out.raw").string() + "'"}};
    for (const int level : options.levels) {
        fs::create_directories(folder / ("png" + std::to_string(level)));
        tools.push_back({"png level " + std::to_string(level),
                         base + " --png-compression " + std::to_string(level) + " --out '" +
                             (folder / ("png" + std::to_string(level)) / "z.png").string() + "'"});
    }
    std::vector<double> library;
    in_process();  // the first frames compile and warm up
    for (int block = 0; block < options.blocks; ++block) {
        library.push_back(in_process());
        for (Contender& tool : tools) {
            const ToolRate rate = run_tool(tool.command + " 2>&1", options.frames);
            tool.summary.push_back(rate.summary);
            tool.whole.push_back(rate.whole);
        }
    }

    const double reference = median(library);
    std::printf("%d frames of %d x %d, raw -> z-dq, %d blocks, medians\n", options.frames,
                options.width, options.height, options.blocks);
    std::printf("  %-16s %8.1f frames/s\n", "library", reference);
    for (const Contender& tool : tools) {
        const double summary = median(tool.summary);
        const double whole = median(tool.whole);
        std::string size;
        const fs::path first =
            folder / ("png" + tool.name.substr(tool.name.rfind(' ') + 1)) / "z_0000.png";
        if (tool.name != "raw" && fs::exists(first)) {
            size = ", " + std::to_string(fs::file_size(first) / 1024) + " KiB a frame";
        }
        std::printf(
            "  tool, %-12s %6.1f frames/s (%.2f of the library); whole run %.1f frames/s%s\n",
            tool.name.c_str(), summary, summary / reference, whole, size.c_str());
    }
    return 0;
}
