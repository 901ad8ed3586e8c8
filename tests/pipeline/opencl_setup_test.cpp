// init_opencl against the real OpenCL device, and its failure paths through the fault shim.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "kernels/kernels.h"
#include "pipeline/frame_launch.h"
#include "pipeline/opencl_check.h"
#include "pipeline/pipeline.h"
#include "tests/support/cl_fault.h"
#include "tests/support/pipeline_scene.h"

using namespace test_support;

namespace {

// Target 4 goes with zmode=0 in the build options and needs nothing on disk, so most tests here
// use it to reach the OpenCL calls without preparing a coefficient file.
constexpr int kColumnTarget = 4;  // reads no coefficient file
// Target 5 needs Rcoef.bin. Without that file init_opencl returns 4 before it logs the DQ
// parameters, so a test that wants a pipeline for this target must write the file first.
constexpr int kRangeDqTarget = 5;
// A pipeline: context, program, queue, four kernels and fourteen buffers.
constexpr long kPipelineObjects = 1 + 1 + 1 + 4 + 14;

// The log puts this line both before and after the device type, so an attempt contributes it
// twice. The expected lists repeat it for that reason.
const char* const kBanner = "/***************************************/\n";

// The buffer starts as zeros and the result ends at the first NUL, so a query that fails, for
// instance on a value longer than 16384 bytes, records a test failure and yields an empty string.
// EXPECT is used because ASSERT cannot stand in a function that returns a value.
std::string device_string(cl_device_id device, cl_device_info param) {
    std::vector<char> text(16384);
    EXPECT_EQ(clGetDeviceInfo(device, param, text.size(), text.data(), nullptr), CL_SUCCESS);
    return text.data();
}

// The name has to fit in 64 bytes with its terminating NUL. The array starts as zeros, so a failed
// query gives an empty name and the comparison in the caller fails as well.
std::string kernel_name(cl_kernel kernel) {
    char name[64] = {};
    EXPECT_EQ(clGetKernelInfo(kernel, CL_KERNEL_FUNCTION_NAME, sizeof(name), name, nullptr),
              CL_SUCCESS);
    return name;
}

// The count tells the two DQ kernels apart independently of their names: "dq" takes 7 arguments,
// "dq_new" takes 6 because it has no MulLUT argument.
cl_uint kernel_argument_count(cl_kernel kernel) {
    cl_uint count = 0;
    EXPECT_EQ(clGetKernelInfo(kernel, CL_KERNEL_NUM_ARGS, sizeof(count), &count, nullptr),
              CL_SUCCESS);
    return count;
}

// The definitions of the pixels each work-item takes, of the range and DQ kernels' runs per
// work-item and of the rows of a band that end the options for `device` and width x height frames:
// the values of its kind of device, its workers and its local memory.
std::string device_definitions(cl_device_id device, int width, int height) {
    // The type is a bit field in which a device may set further bits, such as the default-device
    // bit, next to its kind. The GPU bit is therefore masked out instead of comparing the whole
    // value.
    cl_device_type type = 0;
    EXPECT_EQ(clGetDeviceInfo(device, CL_DEVICE_TYPE, sizeof(type), &type, nullptr), CL_SUCCESS);
    const kernels::DeviceKind kind =
        (type & CL_DEVICE_TYPE_GPU) != 0 ? kernels::DeviceKind::Gpu : kernels::DeviceKind::Cpu;
    const int pixels_per_item = kernels::pixels_per_item(kind);
    cl_ulong local_memory = 0;
    cl_uint compute_units = 0;
    EXPECT_EQ(clGetDeviceInfo(device, CL_DEVICE_LOCAL_MEM_SIZE, sizeof(local_memory), &local_memory,
                              nullptr),
              CL_SUCCESS);
    EXPECT_EQ(clGetDeviceInfo(device, CL_DEVICE_MAX_COMPUTE_UNITS, sizeof(compute_units),
                              &compute_units, nullptr),
              CL_SUCCESS);
    // A band has rows only when the whole route goes into one launch for these compute units and
    // this frame size; otherwise the definition is still present, with the value 0. On the CPU
    // device of 8 workers a 48 x 5 frame gives 8 rows.
    const int band_rows = kernels::whole_route_in_one_launch(compute_units, width, height)
                              ? kernels::dq_band_rows(width, pixels_per_item, local_memory)
                              : 0;
    // The text starts with a space because it directly follows the last fixed definition, and its
    // order counts, since build_options compares it as one string. Its numbers come from the
    // kernels:: functions, so a match shows that the options carry their results, not that those
    // results are right.
    return " -D PixelsPerItem=" + std::to_string(pixels_per_item) +
           " -D RangeRunsPerItem=" + std::to_string(kernels::range_runs_per_item(pixels_per_item)) +
           " -D DqRowsPerItem=" +
           std::to_string(kernels::dq_rows_per_item(width, pixels_per_item)) +
           " -D DqBandRows=" + std::to_string(band_rows);
}

// The options the program was built with, up to the definitions for the device, which must end
// them. The device may normalise white space, so they are compared
// with the options text left in the context's scratch buffer with single spaces.
std::string build_options() {
    // Call this after a successful init_opencl and before the next one: it reads the program, the
    // device and the scratch buffer of the current pipeline, and the buffer holds the options of
    // the latest initialisation.
    std::vector<char> text(4096);
    EXPECT_EQ(clGetProgramBuildInfo(g_PipelineContext.program, g_PipelineContext.devices[0],
                                    CL_PROGRAM_BUILD_OPTIONS, text.size(), text.data(), nullptr),
              CL_SUCCESS);
    std::string formatted = g_PipelineContext.buffer;
    std::string single_spaced;
    // A space is dropped when the last character kept is already a space. The two spaces before
    // "-D ShadowRegsDqScale" thus become one for the comparison with the device's text, while the
    // returned string keeps both, as the expected texts in the tests do.
    for (char c : formatted)
        if (c != ' ' || single_spaced.empty() || single_spaced.back() != ' ')
            single_spaced += c;
    EXPECT_EQ(std::string(text.data()), single_spaced);
    const std::string device =
        device_definitions(g_PipelineContext.devices[0], g_PipelineContext.geometry.width,
                           g_PipelineContext.geometry.height);
    // Both sizes are unsigned, so the smaller of the two is subtracted to keep the difference from
    // wrapping. If the options are shorter than the device part, the result is 0 and the next
    // comparison fails cleanly, where a wrapped position would make substr throw.
    const std::size_t fixed = formatted.size() - std::min(formatted.size(), device.size());
    EXPECT_EQ(formatted.substr(fixed), device);
    return formatted.substr(0, fixed);
}

// The lines one listed device adds: its name, then its extension list.
std::vector<std::string> device_lines(cl_device_id device) {
    // One device gives three log lines: the name, a fixed heading and the extension list. The list
    // is compared in full, so the strings are read from the device the pipeline chose and not
    // written into the test.
    return {"  DEVICE_NAME = " + device_string(device, CL_DEVICE_NAME) + "\n",
            "device extension \n", device_string(device, CL_DEVICE_EXTENSIONS) + " \n"};
}

// Joins the parts in the order given, so that an expected log can mix literal lines with the lines
// device_lines reads at run time.
std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The status is printed as a signed decimal number: CL_OUT_OF_RESOURCES is -5, so the line ends in
// "returned -5!". The call text must match the logged one character for character, including its
// spacing and argument names.
std::string error_line(const std::string& call_text, cl_int status) {
    return "OpenCL Error: '" + call_text + "' returned " + std::to_string(status) + "!\n";
}

// Everything a pipeline holds is gone: the state of a library that is not initialised.
void expect_empty_context() {
    // A sample of the handles, host tables and sizes is enough here, because the count of live
    // OpenCL objects further down also covers the kernels and buffers that are not named.
    const PipelineContext& g = g_PipelineContext;
    EXPECT_EQ(g.context, nullptr);
    EXPECT_EQ(g.program, nullptr);
    EXPECT_EQ(g.queue, nullptr);
    EXPECT_EQ(g.kernel_dq, nullptr);
    EXPECT_EQ(g.input_buffer_decode_In, nullptr);
    EXPECT_EQ(g.output_buffer_dq_DQOUT, nullptr);
    EXPECT_EQ(g.YP, nullptr);
    EXPECT_EQ(g.R, nullptr);
    EXPECT_EQ(g.MulLUT, nullptr);
    EXPECT_EQ(g.geometry.width, 0);
    EXPECT_EQ(g.geometry.height, 0);
    // Without the shim nobody counts the objects, so the check then rests on the null handles
    // alone.
    if (ClFaultShim::available()) {
        EXPECT_EQ(ClFaultShim::live_objects(), 0);
    }
}

// GoogleTest makes a new fixture object for each test, so every test starts with a scene of its
// own. Within one test the log keeps growing across initialisations until clear_log is called,
// which matters wherever the last line or the whole log is compared.
class InitOpencl : public ::testing::Test {
  protected:
    PipelineScene m_Scene;
};

// ---- Successful set-up.

TEST_F(InitOpencl, WithoutAGpuTheCpuAttemptBuildsWithLoopCountOne) {
    // The first attempt asks for a GPU and finds none, which is no error: the run moves on to the
    // CPU and still returns 0. The LoopCount in the build line is the number of the attempt, 0 for
    // the GPU and 1 for the CPU.
    ASSERT_EQ(init_opencl(kColumnTarget, 64, 48), 0);
    const auto lines = m_Scene.texts();
    const std::vector<std::string> attempts = {
        "clGetPlatformIDs\n",  kBanner, "  CL_DEVICE_TYPE_GPU  \n", kBanner,
        "  no GPU devices \n", kBanner, "  CL_DEVICE_TYPE_CPU  \n", kBanner};
    const auto start = std::find(lines.begin(), lines.end(), attempts[0]);
    // If the starting line is not found, start is the end of the log and the distance is 0.
    // Stopping here keeps the range of eight lines below from running past the end.
    ASSERT_GE(std::distance(start, lines.end()), static_cast<long>(attempts.size()));
    EXPECT_EQ(std::vector<std::string>(start, start + attempts.size()), attempts);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "build  CL_SUCCESS LoopCount = 1 \n"),
              lines.end());
    EXPECT_EQ(g_PipelineContext.geometry.width, 64);
    EXPECT_EQ(g_PipelineContext.geometry.height, 48);
}

// This compares the complete log, so a line added, dropped or moved anywhere in a successful
// set-up makes it fail. The variable set to "gpu" lets the GPU attempt find a device, which is why
// the build line shows LoopCount = 0 and no CPU attempt appears.
TEST_F(InitOpencl, SuccessfulFirstAttemptLogsEveryStepInOrder) {
    REQUIRE_CL_FAULT_SHIM();
    ScopedEnv gpu(kClDevicesVariable, "gpu");
    // One parameter is written with a value other than its default, so the log must show 9 for it
    // and the defaults for all the others, such as 15 for ShadowRegsMinWc.
    m_Scene.write_dq_params({{"ShadowRegsDqKr", 9}});
    ASSERT_EQ(init_opencl(kColumnTarget, 64, 48), 0);

    // The lines about the ruvfull buffers and about MulLUT each stand twice in a row in the log;
    // the repetition belongs to the expected text. A device's lines come between the banner and
    // the line on its parameters.
    const std::vector<std::string> expected = join({
        {"init_opencl enter \n", "DQ params : \n", "DQ_type = 1\n", "ShadowRegsMinDen = 0\n",
         "ShadowRegsDqKr = 9\n", "ShadowRegsDqSigmaJ = 0\n", "ShadowRegsSpatWeight = 0\n",
         "ShadowRegsDqBypass = 0\n", "RegsDqShift = 4\n", "ShadowRegsDqInconfMode = 2\n",
         "ShadowRegsMinWc = 15\n", "ShadowRegsDqDivShift = 2\n", "ShadowRegsDqScale = 0\n",
         "init_opencl finish loading coef\n", "pre clGetPlatformIDs\n", "clGetPlatformIDs\n",
         kBanner, "  CL_DEVICE_TYPE_GPU  \n", kBanner},
        device_lines(g_PipelineContext.devices[0]),
        {"init_opencl get device param\n", "init_opencl clCreateContext\n",
         "init_opencl clCreateProgramWithSource\n", "init_opencl finish sprintf \n",
         "build  CL_SUCCESS LoopCount = 0 \n", "init_opencl clBuildProgram\n",
         "init_opencl create kernel\n", "init_opencl create decode kernel buffer\n",
         "init_opencl create ruvfull kernel buffer\n", "init_opencl create ruvfull kernel buffer\n",
         "init_opencl ExpLUT \n", "init_opencl MulLUT \n", "init_opencl MulLUT \n"},
    });
    EXPECT_EQ(m_Scene.texts(), expected);
    for (const LogLine& line : m_Scene.lines()) {
        EXPECT_EQ(line.level, LOG_LEVEL_INFO) << line.text;
        EXPECT_EQ(line.category, LOG_CAT_MARKER) << line.text;
    }
    // The sum is 21 objects: three for context, program and queue, four kernels and fourteen
    // buffers. A higher count would mean that some step of the set-up left an object behind.
    EXPECT_EQ(ClFaultShim::live_objects(), kPipelineObjects);
}

TEST_F(InitOpencl, CreatesTheKernelAndBuffersTheDqTypeSelects) {
    struct Case {
        int dq_type;
        const char* kernel;
        cl_uint arguments;
    };
    // Zero selects "dq" and the other values tried, 1 and the negative -3, select "dq_new". The
    // frame of 33 x 7 has odd sides, so a size rounded up or exchanged for padding would show in
    // the buffer sizes below.
    for (const Case& c : {Case{0, "dq", 7}, Case{1, "dq_new", 6}, Case{-3, "dq_new", 6}}) {
        SCOPED_TRACE(c.dq_type);
        m_Scene.write_dq_params({{"DQ_type", c.dq_type}});
        ASSERT_EQ(init_opencl(kColumnTarget, 33, 7), 0);
        const PipelineContext& g = g_PipelineContext;
        EXPECT_EQ(kernel_name(g.kernel_decode), "decode");
        EXPECT_EQ(kernel_name(g.kernel_ruvfull), "ruvfull");
        EXPECT_EQ(kernel_name(g.kernel_dq), c.kernel);
        EXPECT_EQ(kernel_argument_count(g.kernel_dq), c.arguments);

        // On a CPU device a buffer on either side of a host frame lives in that frame (every
        // transfer between the two then finds its data in place); a GPU device's buffers, and
        // the others, have memory of their own. The access flags are the kernel's view.
        const bool in_host_frames = g.device_kind == kernels::DeviceKind::Cpu;
        // The field home is the host frame a buffer lives in on a CPU device, or null for a buffer
        // that has its own memory on every device. Buffers with the same home, such as the decode
        // output YP and the range input YP, then share one piece of memory.
        struct Buffer {
            cl_mem handle;
            cl_mem_flags access;
            std::size_t bytes;
            const uint16_t* home;
        };
        // Two bytes per pixel make 462 bytes for 33 x 7 pixels. The tables further down have fixed
        // sizes that do not depend on the frame.
        const std::size_t frame = 2 * 33 * 7;
        const Buffer buffers[] = {
            {g.input_buffer_decode_In, CL_MEM_READ_ONLY, frame, nullptr},
            {g.output_buffer_decode_YP, CL_MEM_WRITE_ONLY, frame, g.YP},
            {g.output_buffer_decode_JJUMP, CL_MEM_WRITE_ONLY, frame, g.JJUMP},
            {g.input_buffer_ruvfull_YP, CL_MEM_READ_ONLY, frame, g.YP},
            {g.input_buffer_ruvfull_coef, CL_MEM_READ_ONLY, 256, nullptr},
            {g.input_buffer_ruvfull_JJUMP, CL_MEM_READ_ONLY, frame, g.JJUMP},
            {g.output_buffer_ruvfull_R, CL_MEM_WRITE_ONLY, frame, g.R},
            {g.input_buffer_dq_RR, CL_MEM_READ_ONLY, frame, g.R},
            {g.input_buffer_dq_JJUMP, CL_MEM_READ_ONLY, frame, g.JJUMP},
            {g.input_buffer_dq_ExpLUT, CL_MEM_READ_ONLY, 16384, nullptr},
            {g.input_buffer_dq_MulLUT, CL_MEM_READ_ONLY, 45904, nullptr},
            {g.input_buffer_dq_WS1, CL_MEM_READ_ONLY, 180, nullptr},
            {g.input_buffer_dq_WS2, CL_MEM_READ_ONLY, 180, nullptr},
            {g.output_buffer_dq_DQOUT, CL_MEM_WRITE_ONLY, frame, nullptr},
        };
        // OpenCL gives this alignment in bits, so it is divided by 8 before it is compared with an
        // address: 1024 bits mean multiples of 128 bytes. The lower bound of 1 in that comparison
        // keeps the remainder from dividing by zero.
        cl_uint base_alignment_bits = 0;
        ASSERT_EQ(clGetDeviceInfo(g.devices[0], CL_DEVICE_MEM_BASE_ADDR_ALIGN,
                                  sizeof(base_alignment_bits), &base_alignment_bits, nullptr),
                  CL_SUCCESS);
        for (const Buffer& buffer : buffers) {
            std::size_t bytes = 0;
            cl_mem_flags flags = 0;
            void* host = nullptr;
            ASSERT_EQ(
                clGetMemObjectInfo(buffer.handle, CL_MEM_SIZE, sizeof(bytes), &bytes, nullptr),
                CL_SUCCESS);
            ASSERT_EQ(
                clGetMemObjectInfo(buffer.handle, CL_MEM_FLAGS, sizeof(flags), &flags, nullptr),
                CL_SUCCESS);
            ASSERT_EQ(
                clGetMemObjectInfo(buffer.handle, CL_MEM_HOST_PTR, sizeof(host), &host, nullptr),
                CL_SUCCESS);
            // Both conditions are needed: on a GPU device no buffer is backed by host memory, and
            // on a CPU device the decode input, the tables and the DQ output still are not.
            const bool backed = in_host_frames && buffer.home != nullptr;
            EXPECT_EQ(bytes, buffer.bytes);
            // The flags are compared as a whole, so an extra flag fails too. OpenCL returns the
            // pointer given at creation for a buffer made with CL_MEM_USE_HOST_PTR and null for
            // others, which the next check uses to tell that the buffer lives in exactly the frame
            // expected.
            EXPECT_EQ(flags, buffer.access | (backed ? CL_MEM_USE_HOST_PTR : 0));
            EXPECT_EQ(host, backed ? buffer.home : nullptr);
            // The device takes a host frame in place only at its base address alignment.
            if (backed) {
                EXPECT_EQ(reinterpret_cast<uintptr_t>(host) % std::max(base_alignment_bits / 8, 1u),
                          0u);
            }
        }
        // The host table exists for both DQ types, although "dq_new" has no argument for it. The
        // element checked next shows that the table was filled and not just allocated.
        ASSERT_NE(g.MulLUT, nullptr);
        EXPECT_EQ(g.MulLUT[2], 8192);
    }
}

TEST_F(InitOpencl, EachInitialisationBuildsWithItsOwnSizeAndParameters) {
    // The key in the parameter file is spelt ShadowRegsDqBypas, while the definition it sets is
    // ShadowRegsDqBypass; the 1 written here must come out under the second spelling. DQ_type
    // chooses the kernel and has no definition among the options.
    m_Scene.write_dq_params({{"ShadowRegsDqKr", 20}, {"ShadowRegsDqBypas", 1}, {"DQ_type", 0}});
    ASSERT_EQ(init_opencl(kColumnTarget, 33, 7), 0);
    EXPECT_EQ(build_options(),
              "-cl-single-precision-constant -cl-mad-enable -D Width=33 -D Height=7 "
              "-D ShadowRegsMinDen=0 -D ShadowRegsDqKr=20 -D ShadowRegsDqSigmaJ=0 "
              "-D ShadowRegsSpatWeight=0 -D ShadowRegsDqBypass=1 -D RegsDqShift=4 "
              "-D ShadowRegsDqInconfMode=2 -D ShadowRegsMinWc=15 -D ShadowRegsDqDivShift=2  "
              "-D ShadowRegsDqScale=0 -D zmode=0");

    // Target 6 reads Zcoef.bin and turns zmode to 1. The coefficients never enter the options, so
    // zeros will do.
    const float coefficients[COEF_FILE_COUNT] = {};
    m_Scene.write_coefficients("Zcoef.bin", coefficients, COEF_FILE_COUNT);
    // Each write replaces the former parameters as a whole: ShadowRegsDqKr goes from 20 back to
    // its default 12, and the unnamed DQ_type back to 1, which selects "dq_new" at the end. The -1
    // for ShadowRegsDqScale comes out as 0.
    m_Scene.write_dq_params({{"ShadowRegsMinWc", 3}, {"ShadowRegsDqScale", -1}});
    ASSERT_EQ(init_opencl(6, 1, 1), 0);
    EXPECT_EQ(build_options(),
              "-cl-single-precision-constant -cl-mad-enable -D Width=1 -D Height=1 "
              "-D ShadowRegsMinDen=0 -D ShadowRegsDqKr=12 -D ShadowRegsDqSigmaJ=0 "
              "-D ShadowRegsSpatWeight=0 -D ShadowRegsDqBypass=0 -D RegsDqShift=4 "
              "-D ShadowRegsDqInconfMode=2 -D ShadowRegsMinWc=3 -D ShadowRegsDqDivShift=2  "
              "-D ShadowRegsDqScale=0 -D zmode=1");
    EXPECT_EQ(kernel_name(g_PipelineContext.kernel_dq), "dq_new");
}

// ---- Refusals before the device is touched.

TEST_F(InitOpencl, RefusesFrameSizesThatAreNotPositiveOrTooLarge) {
    // The size INT_MIN x -1 has two negative sides with a positive product, so a test of the
    // product alone would let it through. Each side has to be checked by itself.
    struct Size {
        int width;
        int height;
    };
    // The last two need 2^32 and about 2^63 bytes per frame.
    for (const Size& size : {Size{0, 480}, Size{640, 0}, Size{-640, 480}, Size{640, -480},
                             Size{INT_MIN, -1}, Size{65536, 32768}, Size{INT_MAX, INT_MAX}}) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        // Without this the last line could stem from the size before, and a run that logged
        // nothing would go unnoticed.
        m_Scene.clear_log();
        EXPECT_EQ(init_opencl(kColumnTarget, size.width, size.height), 2);
        // The next line of a normal run would be "pre clGetPlatformIDs", so this last line shows
        // that the size is refused after the files are read and before OpenCL is asked for
        // anything.
        EXPECT_EQ(m_Scene.texts().back(), "init_opencl finish loading coef\n");
        expect_empty_context();
    }
}

TEST_F(InitOpencl, MissingCoefficientFileReturnsFourBeforeAnythingElse) {
    // The code 4 stands apart from the 2 of the other failures. The log holds nothing but the
    // entry line, so the coefficient file is looked for before the DQ parameters are listed.
    EXPECT_EQ(init_opencl(kRangeDqTarget, 64, 48), 4);
    EXPECT_EQ(m_Scene.texts(), std::vector<std::string>{"init_opencl enter \n"});
    expect_empty_context();
}

// ---- Failure paths through the fault shim.

struct CheckedCall {
    // The shim matches and counts calls by this name, whereas the next field is the source text of
    // the call that the error line quotes.
    const char* function;
    const char* text;
};

// The checked set-up calls in the order a run makes them with one platform and one device.
const CheckedCall kPlatformQueries[] = {
    {"clGetPlatformIDs", "clGetPlatformIDs(100, platforms, &platforms_n)"},
    {"clGetPlatformInfo",
     "clGetPlatformInfo(platforms[i], CL_PLATFORM_PROFILE, 10240, buffer, NULL)"},
    {"clGetPlatformInfo",
     "clGetPlatformInfo(platforms[i], CL_PLATFORM_VERSION, 10240, buffer, NULL)"},
    {"clGetPlatformInfo", "clGetPlatformInfo(platforms[i], CL_PLATFORM_NAME, 10240, buffer, NULL)"},
    {"clGetPlatformInfo",
     "clGetPlatformInfo(platforms[i], CL_PLATFORM_VENDOR, 10240, buffer, NULL)"},
    {"clGetPlatformInfo",
     "clGetPlatformInfo(platforms[i], CL_PLATFORM_EXTENSIONS, 10240, buffer, NULL)"},
};
// The position of an entry is the number of its call: the local memory query stands ninth here, so
// it is failed as the ninth clGetDeviceInfo. A query added to or moved in the set-up needs the
// same change in this table, otherwise the wrong text is expected.
const CheckedCall kDeviceQueries[] = {
    {"clGetDeviceInfo",
     "clGetDeviceInfo(devices[i], CL_DEVICE_NAME, sizeof(buffer), buffer, NULL)"},
    {"clGetDeviceInfo",
     "clGetDeviceInfo(devices[i], CL_DEVICE_VENDOR, sizeof(buffer), buffer, NULL)"},
    {"clGetDeviceInfo",
     "clGetDeviceInfo(devices[i], CL_DEVICE_VERSION, sizeof(buffer), buffer, NULL)"},
    {"clGetDeviceInfo",
     "clGetDeviceInfo(devices[i], CL_DRIVER_VERSION, sizeof(buffer), buffer, NULL)"},
    {"clGetDeviceInfo",
     "clGetDeviceInfo(devices[i], CL_DEVICE_MAX_COMPUTE_UNITS, sizeof(buf_uint), &buf_uint, NULL)"},
    {"clGetDeviceInfo",
     "clGetDeviceInfo(devices[i], CL_DEVICE_MAX_WORK_GROUP_SIZE, sizeof(buf_ulong), &buf_ulong, "
     "&val_size)"},
    {"clGetDeviceInfo",
     "clGetDeviceInfo(devices[i], CL_DEVICE_MAX_CLOCK_FREQUENCY, sizeof(buf_uint), &buf_uint, "
     "NULL)"},
    {"clGetDeviceInfo",
     "clGetDeviceInfo(devices[i], CL_DEVICE_GLOBAL_MEM_SIZE, sizeof(buf_ulong), &buf_ulong, NULL)"},
    {"clGetDeviceInfo",
     "clGetDeviceInfo(devices[i], CL_DEVICE_LOCAL_MEM_SIZE, sizeof(buf_ulong), &buf_ulong, NULL)"},
    {"clGetDeviceInfo",
     "clGetDeviceInfo(devices[i], CL_DEVICE_GLOBAL_MEM_CACHELINE_SIZE, sizeof(buf_ulong), "
     "&buf_ulong, NULL)"},
    {"clGetDeviceInfo",
     "clGetDeviceInfo(devices[i], CL_DEVICE_EXTENSIONS, sizeof(buffer), &buffer, NULL)"},
};
// These twelve bindings come first for both DQ types: three for decode, four for range and five
// for the two in one launch. The bindings of the DQ kernel therefore start at the thirteenth
// clSetKernelArg.
const char* const kDecodeAndRangeArguments[] = {
    "clSetKernelArg(kernel_decode, 0, sizeof(input_buffer_decode_In), &input_buffer_decode_In)",
    "clSetKernelArg(kernel_decode, 1, sizeof(output_buffer_decode_YP), &output_buffer_decode_YP)",
    "clSetKernelArg(kernel_decode, 2, sizeof(output_buffer_decode_JJUMP), "
    "&output_buffer_decode_JJUMP)",
    "clSetKernelArg(kernel_ruvfull, 0, sizeof(input_buffer_ruvfull_YP), &input_buffer_ruvfull_YP)",
    "clSetKernelArg(kernel_ruvfull, 1, sizeof(input_buffer_ruvfull_coef), "
    "&input_buffer_ruvfull_coef)",
    "clSetKernelArg(kernel_ruvfull, 2, sizeof(input_buffer_ruvfull_JJUMP), "
    "&input_buffer_ruvfull_JJUMP)",
    "clSetKernelArg(kernel_ruvfull, 3, sizeof(output_buffer_ruvfull_R), &output_buffer_ruvfull_R)",
    // Decode and range in one launch, on the buffers of the two.
    "clSetKernelArg(kernel_decode_ruvfull, 0, sizeof(input_buffer_decode_In), "
    "&input_buffer_decode_In)",
    "clSetKernelArg(kernel_decode_ruvfull, 1, sizeof(output_buffer_decode_YP), "
    "&output_buffer_decode_YP)",
    "clSetKernelArg(kernel_decode_ruvfull, 2, sizeof(output_buffer_decode_JJUMP), "
    "&output_buffer_decode_JJUMP)",
    "clSetKernelArg(kernel_decode_ruvfull, 3, sizeof(input_buffer_ruvfull_coef), "
    "&input_buffer_ruvfull_coef)",
    "clSetKernelArg(kernel_decode_ruvfull, 4, sizeof(output_buffer_ruvfull_R), "
    "&output_buffer_ruvfull_R)",
};
// The bindings for DQ_type 0. The MulLUT buffer takes index 3, which moves the two weight tables
// and the output to 4, 5 and 6.
const char* const kDqArguments[] = {
    "clSetKernelArg(kernel_dq, 0, sizeof(input_buffer_dq_RR), &input_buffer_dq_RR)",
    "clSetKernelArg(kernel_dq, 1, sizeof(input_buffer_dq_JJUMP), &input_buffer_dq_JJUMP)",
    "clSetKernelArg(kernel_dq, 2, sizeof(input_buffer_dq_ExpLUT), &input_buffer_dq_ExpLUT)",
    "clSetKernelArg(kernel_dq, 3, sizeof(input_buffer_dq_MulLUT), &input_buffer_dq_MulLUT)",
    "clSetKernelArg(kernel_dq, 4, sizeof(input_buffer_dq_WS1), &input_buffer_dq_WS1)",
    "clSetKernelArg(kernel_dq, 5, sizeof(input_buffer_dq_WS2), &input_buffer_dq_WS2)",
    "clSetKernelArg(kernel_dq, 6, sizeof(output_buffer_dq_DQOUT), &output_buffer_dq_DQOUT)",
};
// The bindings for the other DQ types. With no MulLUT the weight tables follow ExpLUT directly at
// 3 and 4, and the output is argument 5.
const char* const kDqNewArguments[] = {
    "clSetKernelArg(kernel_dq, 0, sizeof(input_buffer_dq_RR), &input_buffer_dq_RR)",
    "clSetKernelArg(kernel_dq, 1, sizeof(input_buffer_dq_JJUMP), &input_buffer_dq_JJUMP)",
    "clSetKernelArg(kernel_dq, 2, sizeof(input_buffer_dq_ExpLUT), &input_buffer_dq_ExpLUT)",
    "clSetKernelArg(kernel_dq, 3, sizeof(input_buffer_dq_WS1), &input_buffer_dq_WS1)",
    "clSetKernelArg(kernel_dq, 4, sizeof(input_buffer_dq_WS2), &input_buffer_dq_WS2)",
    "clSetKernelArg(kernel_dq, 5, sizeof(output_buffer_dq_DQOUT), &output_buffer_dq_DQOUT)",
};

// Adds the fault helpers to the plain fixture. A test sets a fault through an environment variable
// for the length of a scope, runs init_opencl and then looks at the return code, the log and the
// number of live objects; when the scope ends, the next run works normally.
class InitOpenclFaults : public InitOpencl {
  protected:
    // Makes the n-th call of `function` fail with `status` and expects the run to end with its
    // error line, leaving nothing behind; then a run without the fault succeeds.
    void expect_checked_failure(const char* function, int call, const char* text) {
        SCOPED_TRACE(std::string(function) + " call " + std::to_string(call));
        const cl_int status = CL_OUT_OF_RESOURCES;
        m_Scene.clear_log();
        {
            // The fault lives just for this block, so the second initialisation below runs without
            // it. The call number counts within the faulted run, which is why call 1 can be failed
            // again and again although many calls were made before.
            ScopedEnv fault(kClFaultVariable, cl_fault(function, call, status).c_str());
            EXPECT_EQ(init_opencl(kColumnTarget, 21, 5), 2);
        }
        // Calling back() on an empty log would be undefined, so the helper stops here if nothing
        // was logged. The error line must be the very last one, which shows that no further
        // attempt follows a failed checked call.
        ASSERT_FALSE(m_Scene.lines().empty());
        const LogLine& last = m_Scene.lines().back();
        EXPECT_EQ(last.text, error_line(text, status));
        EXPECT_EQ(last.level, LOG_LEVEL_ERROR);
        EXPECT_EQ(last.category, LOG_CAT_MARKER);
        expect_empty_context();
        // This run shows that the failure did no lasting harm, and it also leaves a live pipeline
        // for the next failure. That one must then release the previous pipeline as well as its
        // own half-made objects to pass expect_empty_context.
        EXPECT_EQ(init_opencl(kColumnTarget, 21, 5), 0);
    }

    // Runs `calls` in order, failing each in turn; the n-th entry naming a function is its n-th
    // call.
    template <typename Calls>
    void expect_each_checked_failure(const Calls& calls) {
        // The count starts at zero for every list handed in. For the platform queries it numbers
        // clGetPlatformIDs 1 and the five clGetPlatformInfo calls 1 to 5, so a list must start
        // with the first call of each function and leave out none in between.
        std::map<std::string, int> seen;
        for (const CheckedCall& call : calls)
            expect_checked_failure(call.function, ++seen[call.function], call.text);
    }

    // The check sits in SetUp because a skip or a fatal failure there keeps GoogleTest from
    // running the test body, so no test of this fixture has to repeat it.
    void SetUp() override { REQUIRE_CL_FAULT_SHIM(); }
};

TEST_F(InitOpenclFaults, FailingPlatformQueryEndsTheRun) {
    expect_each_checked_failure(kPlatformQueries);
}

TEST_F(InitOpenclFaults, FailingDeviceListingEndsTheRun) {
    // The GPU listing is the first call; without a GPU the CPU listing is the second.
    expect_checked_failure(
        "clGetDeviceIDs", 2,
        "clGetDeviceIDs(platforms[0], CL_DEVICE_TYPE_CPU, 100, devices, &devices_n)");
    // A GPU listing that fails with an error ends the run at once, without a CPU attempt. That
    // differs from a listing that merely finds no GPU, after which the CPU is tried.
    ScopedEnv gpu(kClDevicesVariable, "gpu");
    expect_checked_failure(
        "clGetDeviceIDs", 1,
        "clGetDeviceIDs(platforms[0], CL_DEVICE_TYPE_GPU, 100, devices, &devices_n)");
}

TEST_F(InitOpenclFaults, FailingDeviceQueryEndsTheRun) {
    expect_each_checked_failure(kDeviceQueries);
}

TEST_F(InitOpenclFaults, FailingArgumentBindingEndsTheRun) {
    // The two types bind different argument lists, 12 + 7 = 19 calls for type 0 and 12 + 6 = 18
    // for type 1, so both are walked through from the first call to the last.
    for (int dq_type : {0, 1}) {
        SCOPED_TRACE(dq_type);
        m_Scene.write_dq_params({{"DQ_type", dq_type}});
        std::vector<CheckedCall> bindings;
        for (const char* text : kDecodeAndRangeArguments)
            bindings.push_back({"clSetKernelArg", text});
        if (dq_type == 0)
            for (const char* text : kDqArguments)
                bindings.push_back({"clSetKernelArg", text});
        else
            for (const char* text : kDqNewArguments)
                bindings.push_back({"clSetKernelArg", text});
        // All bindings go in as one list, since the numbering restarts with each list. Given
        // separately, the first DQ binding would be failed as call 1, which is a decode binding,
        // and the expected text would not match.
        expect_each_checked_failure(bindings);
    }
}

TEST_F(InitOpenclFaults, FailingObjectCreationReturnsTwoWithoutALine) {
    struct Calls {
        const char* function;
        int first;
        int last;
        const char* last_line;  // the line before the failing step
    };
    // A step logs its line after all its objects exist, so a failure inside it leaves the line of
    // the step before as the last one. The buffer ranges 1 to 3, 4 to 7 and 8 to 14 are those of
    // decode, range and DQ and cover all fourteen.
    const Calls steps[] = {
        {"clCreateKernel", 1, 4, "init_opencl clBuildProgram\n"},
        {"clCreateCommandQueue", 1, 1, "init_opencl clBuildProgram\n"},
        {"clCreateBuffer", 1, 3, "init_opencl create kernel\n"},
        {"clCreateBuffer", 4, 7, "init_opencl create decode kernel buffer\n"},
        {"clCreateBuffer", 8, 14, "init_opencl create ruvfull kernel buffer\n"},
    };
    for (const Calls& step : steps) {
        for (int call = step.first; call <= step.last; ++call) {
            SCOPED_TRACE(std::string(step.function) + " call " + std::to_string(call));
            m_Scene.clear_log();
            // Unlike the checked calls, a failed creation writes no error line; the return value
            // and the place where the log stops are all there is to see.
            ScopedEnv fault(kClFaultVariable,
                            cl_fault(step.function, call, CL_OUT_OF_HOST_MEMORY).c_str());
            EXPECT_EQ(init_opencl(kColumnTarget, 21, 5), 2);
            EXPECT_EQ(m_Scene.texts().back(), step.last_line);
            expect_empty_context();
        }
    }
}

// A build that fails is built again, up to kProgramBuildTries builds; only when every build failed
// is the failure logged with its build log, and the CPU attempt follows.
TEST_F(InitOpenclFaults, FailedBuildIsLoggedWithItsBuildLogAndTheCpuAttemptFollows) {
    const char* const retry_line = "init_opencl clBuildProgram failed, building again \n";
    ScopedEnv gpu(kClDevicesVariable, "gpu");
    // The fault covers as many builds as one attempt may make, starting with the first. The GPU
    // attempt uses them all up and the first build of the CPU attempt succeeds, which gives the
    // one extra build counted below.
    ScopedEnv fault(
        kClFaultVariable,
        cl_fault_calls("clBuildProgram", 1, kProgramBuildTries, CL_BUILD_PROGRAM_FAILURE).c_str());
    // The shim's counter runs on over the whole program, so the builds of one initialisation are
    // the difference between two readings.
    const long builds = ClFaultShim::calls("clBuildProgram");
    ASSERT_EQ(init_opencl(kColumnTarget, 21, 5), 0);
    EXPECT_EQ(ClFaultShim::calls("clBuildProgram") - builds, kProgramBuildTries + 1);

    const auto& lines = m_Scene.lines();
    const auto sprintf_line = std::find_if(lines.begin(), lines.end(), [](const LogLine& line) {
        return line.text == "init_opencl finish sprintf \n";
    });
    ASSERT_NE(sprintf_line, lines.end());
    const int retries = kProgramBuildTries - 1;
    // After the sprintf line come the retry lines, an error line, the build log and a second error
    // line. The highest index used is retries + 3, so at least retries + 4 lines must be there,
    // counting the sprintf line itself.
    ASSERT_GE(std::distance(sprintf_line, lines.end()), retries + 4);
    for (int retry = 1; retry <= retries; ++retry) {
        EXPECT_EQ(sprintf_line[retry].text, retry_line);
        EXPECT_EQ(sprintf_line[retry].level, LOG_LEVEL_INFO);
    }
    const LogLine& first_error = sprintf_line[retries + 1];
    const LogLine& build_log = sprintf_line[retries + 2];
    const LogLine& second_error = sprintf_line[retries + 3];
    EXPECT_EQ(first_error.text, "error build \n");
    EXPECT_EQ(first_error.level, LOG_LEVEL_ERROR);
    EXPECT_NE(build_log.text.find("error"), std::string::npos) << build_log.text;
    EXPECT_EQ(build_log.level, LOG_LEVEL_ERROR);
    EXPECT_EQ(second_error.text, "error build \n");
    EXPECT_EQ(second_error.level, LOG_LEVEL_ERROR);

    std::vector<std::string> rest;
    for (auto line = sprintf_line + retries + 4; line != lines.end(); ++line)
        rest.push_back(line->text);
    // The CPU attempt starts again at the device listing and makes its own context and program,
    // but it does not query the platforms again. Only this beginning is compared; the lines on
    // kernels and buffers after it are left out.
    const std::vector<std::string> expected = join({
        {kBanner, "  CL_DEVICE_TYPE_CPU  \n", kBanner},
        device_lines(g_PipelineContext.devices[0]),
        {"init_opencl get device param\n", "init_opencl clCreateContext\n",
         "init_opencl clCreateProgramWithSource\n", "init_opencl finish sprintf \n",
         "build  CL_SUCCESS LoopCount = 1 \n", "init_opencl clBuildProgram\n"},
    });
    ASSERT_GE(rest.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(rest.begin(), rest.begin() + expected.size()), expected);
    // The failed attempt's context and program are gone.
    EXPECT_EQ(ClFaultShim::live_objects(), kPipelineObjects);

    // Builds that fail fewer times than that leave the first attempt's program built: on the
    // program object that failed, with one line per build tried again and no error.
    for (int failures = 1; failures < kProgramBuildTries; ++failures) {
        SCOPED_TRACE(std::to_string(failures) + " failed builds");
        m_Scene.clear_log();
        ScopedEnv some(
            kClFaultVariable,
            cl_fault_calls("clBuildProgram", 1, failures, CL_BUILD_PROGRAM_FAILURE).c_str());
        const long before = ClFaultShim::calls("clBuildProgram");
        // The width changes with the number of failures and differs from the 21 used above. With
        // the same size and parameters the built program would be kept, no build would be made and
        // the fault would never strike.
        ASSERT_EQ(init_opencl(kColumnTarget, 22 + failures, 5), 0);
        EXPECT_EQ(ClFaultShim::calls("clBuildProgram") - before, failures + 1);
        const std::vector<std::string> texts = m_Scene.texts();
        EXPECT_EQ(std::count(texts.begin(), texts.end(), retry_line), failures);
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "error build \n"), 0);
        EXPECT_NE(std::find(texts.begin(), texts.end(), "build  CL_SUCCESS LoopCount = 0 \n"),
                  texts.end());
        EXPECT_EQ(ClFaultShim::live_objects(), kPipelineObjects);
    }
}

// A context or program that cannot be created counts as a failure of the attempt, not of the run.
// The fault hits the first call alone, so the CPU attempt makes its own context and program and
// the initialisation returns 0.
TEST_F(InitOpenclFaults, FailedContextOrProgramCreationMovesOnToTheCpuAttempt) {
    ScopedEnv gpu(kClDevicesVariable, "gpu");
    struct Case {
        const char* function;
        const char* line;
    };
    // Each case has a frame size of its own: a pipeline of the same size and parameters would keep
    // the previous program and make no new one.
    int width = 21;
    // The program's line contains the status as a number: CL_OUT_OF_HOST_MEMORY is -6. Both lines
    // are logged at the info level, since the run goes on.
    for (const Case& c :
         {Case{"clCreateContext", "init_opencl clCreateContext fail\n"},
          Case{"clCreateProgramWithSource", "init_opencl clCreateProgramWithSource error -6 \n"}}) {
        SCOPED_TRACE(c.function);
        m_Scene.clear_log();
        ScopedEnv fault(kClFaultVariable, cl_fault(c.function, 1, CL_OUT_OF_HOST_MEMORY).c_str());
        ASSERT_EQ(init_opencl(kColumnTarget, width++, 5), 0);
        const auto lines = m_Scene.lines();
        const auto failure = std::find_if(lines.begin(), lines.end(),
                                          [&](const LogLine& line) { return line.text == c.line; });
        ASSERT_NE(failure, lines.end());
        EXPECT_EQ(failure->level, LOG_LEVEL_INFO);
        ASSERT_NE(failure + 1, lines.end());
        EXPECT_EQ(failure[1].text, kBanner);
        EXPECT_EQ(failure[2].text, "  CL_DEVICE_TYPE_CPU  \n");
        EXPECT_NE(std::find(m_Scene.texts().begin(), m_Scene.texts().end(),
                            "build  CL_SUCCESS LoopCount = 1 \n"),
                  m_Scene.texts().end());
        EXPECT_EQ(ClFaultShim::live_objects(), kPipelineObjects);
    }
}

TEST_F(InitOpenclFaults, WithoutAnyUsableDeviceTheAttemptsEndAndReturnTwo) {
    // The CPU attempt uses the same "no GPU devices" wording as the GPU attempt, so the line
    // appears in both halves of the list.
    const std::vector<std::string> no_device = {
        kBanner, "  CL_DEVICE_TYPE_GPU  \n", kBanner, "  no GPU devices \n",
        kBanner, "  CL_DEVICE_TYPE_CPU  \n", kBanner, "  no GPU devices \n"};
    {
        ScopedEnv none(kClDevicesVariable, "none");
        EXPECT_EQ(init_opencl(kColumnTarget, 21, 5), 2);
        const auto lines = m_Scene.texts();
        // The eight lines of the two attempts are followed by one error line. The slice below
        // leaves out that last line, which is checked by itself, so nine lines have to be present.
        ASSERT_GE(lines.size(), no_device.size() + 1);
        EXPECT_EQ(std::vector<std::string>(lines.end() - no_device.size() - 1, lines.end() - 1),
                  no_device);
        EXPECT_EQ(m_Scene.lines().back().text, "init_opencl no usable OpenCL device found \n");
        EXPECT_EQ(m_Scene.lines().back().level, LOG_LEVEL_ERROR);
        expect_empty_context();
    }
    // A device whose every build fails is no more usable.
    ScopedEnv gpu(kClDevicesVariable, "gpu");
    // The last argument keeps the fault active for the builds after the first as well. Both
    // attempts then use up all their tries, which makes twice kProgramBuildTries builds in total.
    ScopedEnv fault(kClFaultVariable,
                    cl_fault("clBuildProgram", 1, CL_BUILD_PROGRAM_FAILURE, true).c_str());
    m_Scene.clear_log();
    const long builds = ClFaultShim::calls("clBuildProgram");
    EXPECT_EQ(init_opencl(kColumnTarget, 21, 5), 2);
    EXPECT_EQ(m_Scene.texts().back(), "init_opencl no usable OpenCL device found \n");
    EXPECT_EQ(ClFaultShim::calls("clBuildProgram") - builds, 2 * kProgramBuildTries);
    expect_empty_context();
}

// ---- Re-initialisation.

TEST_F(InitOpenclFaults, ReinitialisationReplacesThePreviousPipeline) {
    // The widths 40, 41 and 42 give each round a program of its own, so nothing can be kept. A
    // constant count of 21 objects shows that the previous pipeline was released in full.
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(init_opencl(kColumnTarget, 40 + round, 5), 0);
        EXPECT_EQ(ClFaultShim::live_objects(), kPipelineObjects);
        EXPECT_EQ(g_PipelineContext.geometry.width, 40 + round);
        EXPECT_EQ(g_PipelineContext.geometry.height, 5);
    }
}

TEST_F(InitOpenclFaults, FailedReinitialisationLeavesNothingBehind) {
    const float coefficients[COEF_FILE_COUNT] = {};
    m_Scene.write_coefficients("Rcoef.bin", coefficients, COEF_FILE_COUNT);
    ASSERT_EQ(init_opencl(kRangeDqTarget, 21, 5), 0);
    {
        // The ninth buffer is the second of the DQ kernel's seven. By then the kernels, the queue
        // and eight buffers exist, so the cleanup has to deal with a half-made pipeline.
        ScopedEnv fault(kClFaultVariable,
                        cl_fault("clCreateBuffer", 9, CL_OUT_OF_HOST_MEMORY).c_str());
        EXPECT_EQ(init_opencl(kRangeDqTarget, 21, 5), 2);
        expect_empty_context();
    }
    ASSERT_EQ(init_opencl(kRangeDqTarget, 21, 5), 0);
    std::remove("Rcoef.bin");
    // The refusal comes before any set-up, yet the pipeline that was running is gone afterwards: a
    // failed call never leaves the old one in use. Target 4 then succeeds, since it does not need
    // the removed file.
    EXPECT_EQ(init_opencl(kRangeDqTarget, 21, 5), 4);
    expect_empty_context();
    EXPECT_EQ(init_opencl(kColumnTarget, 21, 5), 0);
    EXPECT_EQ(ClFaultShim::live_objects(), kPipelineObjects);
}

// ---- Warm start: every kernel launched once at initialisation.

std::vector<unsigned char> bytes_of(const void* data, std::size_t size) {
    // Copies the host table so that it can be compared with the bytes the shim recorded for a
    // write. The data must be at least size bytes long.
    const auto* begin = static_cast<const unsigned char*>(data);
    return std::vector<unsigned char>(begin, begin + size);
}

// On a CPU device of 8 workers (the suite gives this program 8), small frames whose rows are
// whole runs give the pipeline the kernel of the whole DQ route, one more kernel, warm-started
// after the others; its failing warm start fails the initialisation with its launch's error line.
// The resident route comes with it (its three kernels, of the whole route, of decode and range and
// of decode, its queue and two pages of control words, each kernel warm-started last); a failure of
// any of its calls leaves the pipeline without, and the initialisation succeeds with no error line.
// Other widths keep the four kernels.
TEST_F(InitOpenclFaults, RowsOfWholeRunsAddTheWholeRouteKernel) {
    // A width of 21 is not made of whole runs, so this first pipeline has neither the whole-route
    // kernel nor the resident route. It serves as the contrast for the 48-wide frame that follows.
    ASSERT_EQ(init_opencl(kColumnTarget, 21, 5), 0);
    if (g_PipelineContext.device_kind != kernels::DeviceKind::Cpu)
        GTEST_SKIP() << "the device is no CPU device";
    EXPECT_EQ(g_PipelineContext.kernel_decode_ruvfull_dq, nullptr);
    EXPECT_EQ(g_PipelineContext.resident, nullptr);
    const long launches = ClFaultShim::calls("clEnqueueNDRangeKernel");
    ASSERT_EQ(init_opencl(kColumnTarget, 48, 5), 0);
    // Eight launches are the four usual kernels, the whole-route kernel and the three of the
    // resident route.
    EXPECT_EQ(ClFaultShim::calls("clEnqueueNDRangeKernel") - launches, 8);
    EXPECT_NE(g_PipelineContext.kernel_decode_ruvfull_dq, nullptr);
    EXPECT_EQ(g_PipelineContext.dq_band_rows, 8);
    ASSERT_GE(g_PipelineContext.compute_units, kernels::kManyComputeUnits);
    EXPECT_NE(g_PipelineContext.resident, nullptr);
    // This is 21 + 1 + 6 = 28: the whole-route kernel is the one, and the resident route adds
    // three kernels, one queue and two buffers.
    EXPECT_EQ(ClFaultShim::live_objects(), kPipelineObjects + 1 + 6);

    // The route's own calls are the last of their kind in the initialisation.
    const struct {
        const char* call;
        int route_calls;
    } kRouteCalls[] = {{"clCreateBuffer", 2},
                       {"clCreateKernel", 3},
                       {"clCreateCommandQueue", 1},
                       {"clEnqueueNDRangeKernel", 3},
                       {"clWaitForEvents", 3}};
    for (const auto& route_call : kRouteCalls) {
        // Going back to width 21 drops the program and the pipeline of width 64, so the next
        // initialisation is made from scratch and its calls can be counted in full.
        ASSERT_EQ(init_opencl(kColumnTarget, 21, 5), 0);
        const long before = ClFaultShim::calls(route_call.call);
        ASSERT_EQ(init_opencl(kColumnTarget, 64, 5), 0);
        const long made = ClFaultShim::calls(route_call.call) - before;
        // Counts backwards from the last call of its kind. A clean run makes 14 + 2 = 16 buffers,
        // so the calls failed are 16 and then 15, the two that belong to the resident route.
        for (int back = 0; back < route_call.route_calls; ++back) {
            SCOPED_TRACE(std::string(route_call.call) + " " + std::to_string(back));
            ASSERT_EQ(init_opencl(kColumnTarget, 21, 5), 0);
            m_Scene.clear_log();
            {
                ScopedEnv fault(
                    kClFaultVariable,
                    cl_fault(route_call.call, static_cast<int>(made) - back, CL_OUT_OF_RESOURCES)
                        .c_str());
                ASSERT_EQ(init_opencl(kColumnTarget, 64, 5), 0);
            }
            EXPECT_NE(g_PipelineContext.kernel_decode_ruvfull_dq, nullptr);
            EXPECT_EQ(g_PipelineContext.resident, nullptr);
            EXPECT_EQ(ClFaultShim::live_objects(), kPipelineObjects + 1);
            for (const std::string& line : m_Scene.texts())
                EXPECT_EQ(line.find("OpenCL Error"), std::string::npos) << line;
        }
    }

    {
        // The fifth launch follows the four usual kernels and is the warm start of the whole-route
        // kernel. Unlike the resident route, that kernel is not optional once it applies, so its
        // failure makes init_opencl return 2.
        ScopedEnv fault(kClFaultVariable,
                        cl_fault("clEnqueueNDRangeKernel", 5, CL_OUT_OF_RESOURCES).c_str());
        EXPECT_EQ(init_opencl(kColumnTarget, 64, 5), 2);
    }
    EXPECT_EQ(m_Scene.texts().back(), "OpenCL Error: '" + std::string(kLaunchDecodeRuvfullDqText) +
                                          "' returned " + std::to_string(CL_OUT_OF_RESOURCES) +
                                          "!\n");
    expect_empty_context();
    ASSERT_EQ(init_opencl(kColumnTarget, 21, 5), 0);
    EXPECT_EQ(g_PipelineContext.kernel_decode_ruvfull_dq, nullptr);
    EXPECT_EQ(ClFaultShim::live_objects(), kPipelineObjects);
}

TEST_F(InitOpenclFaults, WarmStartRunsEveryKernelOnceOnTheRealTablesAndFramesOfZeros) {
    float coefficients[COEF_FILE_COUNT] = {};
    // Distinct values show whether the coefficients arrive in the right order and in full. The
    // last one must be 15.0, as 0.25 times the count of 60.
    for (int i = 0; i < COEF_FILE_COUNT; ++i)
        coefficients[i] = 0.25f * static_cast<float>(i + 1);
    m_Scene.write_coefficients("Rcoef.bin", coefficients, COEF_FILE_COUNT);
    for (int dq_type : {0, 1}) {
        SCOPED_TRACE(dq_type);
        // With ShadowRegsSpatWeight at 2 the first weight buffer must receive WS[2], while the
        // second gets WS[3]. The default of 0 would not show whether the parameter is used as the
        // index.
        m_Scene.write_dq_params({{"DQ_type", dq_type}, {"ShadowRegsSpatWeight", 2}});
        // Taking the recorded writes also empties the record, so the list read after the
        // initialisation holds the writes of that run alone.
        ClFaultShim::take_writes();
        const long launches = ClFaultShim::calls("clEnqueueNDRangeKernel");
        const long finishes = ClFaultShim::calls("clFinish");
        ASSERT_EQ(init_opencl(kRangeDqTarget, 21, 5), 0);
        // Four launches with a single clFinish: the warm start queues everything and waits once at
        // the end. The kernel for decode and range together has no writes of its own, as it works
        // on buffers already filled for the two.
        EXPECT_EQ(ClFaultShim::calls("clEnqueueNDRangeKernel") - launches, 4);
        EXPECT_EQ(ClFaultShim::calls("clFinish") - finishes, 1);

        // Each kernel's inputs, in argument order, before its launch.
        const PipelineContext& g = g_PipelineContext;
        std::vector<cl_mem> expected = {g.input_buffer_decode_In,    g.input_buffer_ruvfull_YP,
                                        g.input_buffer_ruvfull_coef, g.input_buffer_ruvfull_JJUMP,
                                        g.input_buffer_dq_RR,        g.input_buffer_dq_JJUMP,
                                        g.input_buffer_dq_ExpLUT};
        if (dq_type == 0)
            expected.push_back(g.input_buffer_dq_MulLUT);
        expected.push_back(g.input_buffer_dq_WS1);
        expected.push_back(g.input_buffer_dq_WS2);
        EXPECT_EQ(ClFaultShim::take_writes(), expected);

        const std::vector<unsigned char> zero_frame(2 * 21 * 5, 0);
        for (cl_mem frame :
             {g.input_buffer_decode_In, g.input_buffer_ruvfull_YP, g.input_buffer_ruvfull_JJUMP,
              g.input_buffer_dq_RR, g.input_buffer_dq_JJUMP})
            EXPECT_EQ(ClFaultShim::last_write(frame), zero_frame);
        EXPECT_EQ(ClFaultShim::last_write(g.input_buffer_ruvfull_coef), bytes_of(g.coef, 256));
        EXPECT_EQ(g.coef[COEF_FILE_COUNT - 1], 15.0f);
        EXPECT_EQ(ClFaultShim::last_write(g.input_buffer_dq_ExpLUT), bytes_of(g.ExpLUT, 16384));
        EXPECT_EQ(ClFaultShim::last_write(g.input_buffer_dq_WS1), bytes_of(g.WS[2], 180));
        EXPECT_EQ(ClFaultShim::last_write(g.input_buffer_dq_WS2), bytes_of(g.WS[3], 180));
        if (dq_type == 0) {
            EXPECT_EQ(ClFaultShim::last_write(g.input_buffer_dq_MulLUT), bytes_of(g.MulLUT, 45904));
        }
    }
}

TEST_F(InitOpenclFaults, FailingWarmStartCallFailsTheInitialisation) {
    // Frames of 21 x 5 pixels: 210 bytes.
    const CheckedCall decode[] = {
        {"clEnqueueWriteBuffer",
         "clEnqueueWriteBuffer(queue, input_buffer_decode_In, CL_FALSE, 0, 210, YP, 0, NULL, "
         "NULL)"},
        {"clEnqueueNDRangeKernel", kLaunchDecodeText},
    };
    // The two launches stand at the end of the three writes they both depend on. The frames are
    // written from YP in all cases, because the warm start uses it as its source of zeros.
    const CheckedCall range[] = {
        {"clEnqueueWriteBuffer",
         "clEnqueueWriteBuffer(queue, input_buffer_ruvfull_YP, CL_FALSE, 0, 210, YP, 0, NULL, "
         "NULL)"},
        {"clEnqueueWriteBuffer",
         "clEnqueueWriteBuffer(queue, input_buffer_ruvfull_coef, CL_FALSE, 0, 256, coef, 0, NULL, "
         "NULL)"},
        {"clEnqueueWriteBuffer",
         "clEnqueueWriteBuffer(queue, input_buffer_ruvfull_JJUMP, CL_FALSE, 0, 210, YP, 0, NULL, "
         "NULL)"},
        {"clEnqueueNDRangeKernel", kLaunchRuvfullText},
        {"clEnqueueNDRangeKernel", kLaunchDecodeRuvfullText},
    };
    const CheckedCall dq_inputs[] = {
        {"clEnqueueWriteBuffer",
         "clEnqueueWriteBuffer(queue, input_buffer_dq_RR, CL_FALSE, 0, 210, YP, 0, NULL, NULL)"},
        {"clEnqueueWriteBuffer",
         "clEnqueueWriteBuffer(queue, input_buffer_dq_JJUMP, CL_FALSE, 0, 210, YP, 0, NULL, NULL)"},
        {"clEnqueueWriteBuffer",
         "clEnqueueWriteBuffer(queue, input_buffer_dq_ExpLUT, CL_FALSE, 0, 16384, ExpLUT, 0, NULL, "
         "NULL)"},
    };
    // Kept apart because DQ_type 0 alone writes this table, and it does so between ExpLUT and WS1.
    // At another place in the list the writes after it would be numbered wrongly.
    const CheckedCall mul_lut = {
        "clEnqueueWriteBuffer",
        "clEnqueueWriteBuffer(queue, input_buffer_dq_MulLUT, CL_FALSE, 0, 45904, MulLUT, 0, NULL, "
        "NULL)"};
    // The writes do not block, so clFinish is the last call that can fail in the warm start, and
    // its error must end the initialisation as well.
    const CheckedCall dq_rest[] = {
        {"clEnqueueWriteBuffer",
         "clEnqueueWriteBuffer(queue, input_buffer_dq_WS1, CL_FALSE, 0, 180, "
         "WS[DQ_params_obj.ShadowRegsSpatWeight], 0, NULL, NULL)"},
        {"clEnqueueWriteBuffer",
         "clEnqueueWriteBuffer(queue, input_buffer_dq_WS2, CL_FALSE, 0, 180, WS[3], 0, NULL, "
         "NULL)"},
        {"clEnqueueNDRangeKernel", kLaunchDqText},
        {"clFinish", "clFinish(queue)"},
    };
    for (int dq_type : {0, 1}) {
        SCOPED_TRACE(dq_type);
        m_Scene.write_dq_params({{"DQ_type", dq_type}});
        // The list is put together in call order because the position decides the number. Type 0
        // makes 1 + 3 + 3 + 1 + 2 = 10 writes, so WS2 is the tenth; for type 1 it is the ninth.
        std::vector<CheckedCall> calls;
        calls.insert(calls.end(), std::begin(decode), std::end(decode));
        calls.insert(calls.end(), std::begin(range), std::end(range));
        calls.insert(calls.end(), std::begin(dq_inputs), std::end(dq_inputs));
        if (dq_type == 0)
            calls.push_back(mul_lut);
        calls.insert(calls.end(), std::begin(dq_rest), std::end(dq_rest));
        expect_each_checked_failure(calls);
    }
}

// ---- Keeping the built program.

TEST_F(InitOpenclFaults, ReinitialisationWithTheSameOptionsKeepsTheBuiltProgram) {
    ASSERT_EQ(init_opencl(kColumnTarget, 21, 5), 0);
    const std::string options = build_options();
    const std::vector<std::string> first_lines = m_Scene.texts();
    const char* const making_a_program[] = {"clCreateContext", "clCreateProgramWithSource",
                                            "clBuildProgram"};
    // Returns running totals, so two readings are compared: equal lists mean that no context,
    // program or build was made in between.
    auto calls_made = [&] {
        std::vector<long> counts;
        for (const char* function : making_a_program)
            counts.push_back(ClFaultShim::calls(function));
        return counts;
    };

    const cl_program built = g_PipelineContext.program;
    std::vector<long> before = calls_made();
    m_Scene.clear_log();
    ASSERT_EQ(init_opencl(kColumnTarget, 21, 5), 0);
    // An equal handle alone could also be a new object at the same address. Together with the
    // unchanged call counts it shows that the program was really kept.
    EXPECT_EQ(g_PipelineContext.program, built);
    EXPECT_EQ(calls_made(), before);
    // A kept program leaves the log as it was, with the lines on context, program and build still
    // in it. The log alone therefore does not tell whether a build took place.
    EXPECT_EQ(m_Scene.texts(), first_lines);
    EXPECT_EQ(build_options(), options);
    EXPECT_EQ(ClFaultShim::live_objects(), kPipelineObjects);

    // Other definitions make a program of their own: other DQ parameters, another frame size.
    struct Change {
        const char* what;
        int width;
        std::vector<std::pair<std::string, int>> dq_params;
    };
    // Each change is measured against the pipeline before it. The second one keeps ShadowRegsDqKr
    // at 9 and differs from the first in the width alone, so the frame size by itself must lead to
    // a new program.
    for (const Change& change : {Change{"DQ parameters", 21, {{"ShadowRegsDqKr", 9}}},
                                 Change{"frame size", 22, {{"ShadowRegsDqKr", 9}}}}) {
        SCOPED_TRACE(change.what);
        m_Scene.write_dq_params(change.dq_params);
        const cl_program previous = g_PipelineContext.program;
        before = calls_made();
        ASSERT_EQ(init_opencl(kColumnTarget, change.width, 5), 0);
        EXPECT_NE(g_PipelineContext.program, previous);
        const std::vector<long> after = calls_made();
        for (std::size_t i = 0; i < after.size(); ++i)
            EXPECT_EQ(after[i] - before[i], 1) << making_a_program[i];
        EXPECT_NE(build_options(), options);
        EXPECT_EQ(ClFaultShim::live_objects(), kPipelineObjects);
    }
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a macro of its own, Clang through __has_feature. The feature
// test is nested, because a preprocessor without __has_feature could not parse the call even
// behind a defined() in the same condition.
#define PELRO_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELRO_ADDRESS_SANITIZER 1
#endif
#endif

// The second number in statm is the resident set in pages, counted here as 4 kB each, so 1000
// pages give 4000 kB. The result is -1 if the file cannot be opened or parsed. On builds where the
// test below is skipped nothing calls this function, hence the attribute.
[[maybe_unused]] long resident_kilobytes() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr)
        return -1;
    long pages = 0;
    long resident = 0;
    const int read = std::fscanf(statm, "%ld %ld", &pages, &resident);
    std::fclose(statm);
    return read == 2 ? resident * 4 : -1;
}

TEST_F(InitOpencl, MemoryStaysFlatOverRepeatedInitialisations) {
#if defined(_WIN32)
    GTEST_SKIP() << "the resident set size is read from /proc, which only Linux has";
#elif defined(PELRO_ADDRESS_SANITIZER)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine, so the resident set grows";
#else
    // A leak of the host frames, MulLUT or the device buffers at this size would be at least
    // 200 x 500 kB; what remains is the allocator's and the driver's noise.
    constexpr int kRounds = 200;
    // The first rounds build the program and let the allocator and the driver fill their pools.
    // The later ones keep that program, so the growth measured is that of the objects made anew
    // around it.
    for (int warm_up = 0; warm_up < 10; ++warm_up)
        ASSERT_EQ(init_opencl(kColumnTarget, 320, 240), 0);
    const long before = resident_kilobytes();
    // Stops when the reading failed with -1, which would otherwise make the growth a meaningless
    // number.
    ASSERT_GT(before, 0);
    for (int round = 0; round < kRounds; ++round)
        ASSERT_EQ(init_opencl(kColumnTarget, 320, 240), 0);
    const long growth = resident_kilobytes() - before;
    std::printf("resident set growth over %d initialisations: %ld kB\n", kRounds, growth);
    RecordProperty("resident_growth_kB", static_cast<int>(growth));
    // The limit of 8192 kB over 200 rounds allows about 41 kB a round. Losing the 45904 bytes of
    // MulLUT each time would add up to some 8965 kB and fail, whereas a leak of a few hundred
    // bytes a round stays below it.
    EXPECT_LT(growth, 8 * 1024);
#endif
}

}  // namespace
