/*
 * Runs the OpenCL kernels for tests, on one device, context and queue shared by the whole process.
 * A DeviceProgram builds the kernel source for one frame size and parameter set, and its methods
 * then launch single kernels through run(), or a resident kernel that takes several frames in one
 * launch through resident_route(). Output frames start as a known pattern with guard words behind
 * them, so a write past the end becomes an exception. The kernel form must be selected before the
 * first program is constructed, because the pixels per item and the band rows are fixed there and
 * used again at each launch.
 */
#include "tests/kernels/device_program.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>

#include "kernels/kernels.h"
#include "pipeline/frame_launch.h"
#include "pipeline/opencl_check.h"
#include "pipeline/pipeline.h"

namespace kernel_test {
namespace {

void check(cl_int status, const char* call) {
    if (status != CL_SUCCESS) {
        throw std::runtime_error(std::string(call) + " returned " + std::to_string(status));
    }
}

// The first device of the first platform, with one context and one in-order queue for the whole
// test process.
struct Device {
    cl_device_id id = nullptr;
    cl_context context = nullptr;
    cl_command_queue queue = nullptr;

    // A failed call throws out of the constructor. The static in device() then counts as not
    // initialised, so the next use tries again from the start.
    Device() {
        cl_platform_id platform = nullptr;
        check(clGetPlatformIDs(1, &platform, nullptr), "clGetPlatformIDs");
        check(clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &id, nullptr), "clGetDeviceIDs");
        cl_int status = CL_SUCCESS;
        context = clCreateContext(nullptr, 1, &id, nullptr, nullptr, &status);
        check(status, "clCreateContext");
        queue = clCreateCommandQueue(context, id, 0, &status);
        check(status, "clCreateCommandQueue");
    }
};

Device& device() {
    // Built on first use, so no OpenCL call is made before a test needs the device.
    static Device instance;
    return instance;
}

kernels::DeviceKind device_kind() {
    cl_device_type type = 0;
    check(clGetDeviceInfo(device().id, CL_DEVICE_TYPE, sizeof(type), &type, nullptr),
          "clGetDeviceInfo");
    // The type is a bit field, so the GPU bit is masked out instead of compared. A device without
    // that bit, an accelerator for example, counts as Cpu.
    return (type & CL_DEVICE_TYPE_GPU) != 0 ? kernels::DeviceKind::Gpu : kernels::DeviceKind::Cpu;
}

// Set from the command line, else the device's own form.
const kernels::DeviceKind* g_KernelForm = nullptr;

// Words past the end of every output frame, which no kernel may change.
constexpr std::size_t kGuardWords = 64;
// The pattern fills the frame itself as well as the guard words, so a pixel that a kernel skips
// comes back as 0xA5A5 and not as a zero that could pass for a result.
constexpr uint16_t kUnwritten = 0xA5A5;

template <typename T>
std::size_t bytes_of(const std::vector<T>& v) {
    return v.size() * sizeof(T);
}

}  // namespace

// Takes the --kernel-form= arguments out of argv and lowers argc, so that a later parser does not
// see them. With {prog, --kernel-form=cpu, x} it leaves argc 2 and argv[1] = x. When the option is
// repeated, the last one wins. A value other than gpu or cpu returns false at once, with that
// argument still in place.
bool select_kernel_form(int& argc, char** argv) {
    static kernels::DeviceKind chosen;
    const char* const prefix = "--kernel-form=";
    for (int a = 1; a < argc; ++a) {
        if (std::strncmp(argv[a], prefix, std::strlen(prefix)) != 0)
            continue;
        const std::string form = argv[a] + std::strlen(prefix);
        if (form != "gpu" && form != "cpu")
            return false;
        chosen = form == "gpu" ? kernels::DeviceKind::Gpu : kernels::DeviceKind::Cpu;
        g_KernelForm = &chosen;
        for (int b = a; b + 1 < argc; ++b)
            argv[b] = argv[b + 1];
        --argc;
        // The next argument has just moved into slot a, so the index steps back or that argument
        // would be skipped.
        --a;
    }
    return true;
}

kernels::DeviceKind kernel_form() {
    return g_KernelForm != nullptr ? *g_KernelForm : device_kind();
}

int pixels_per_item() {
    return kernels::pixels_per_item(kernel_form());
}

DQ_params default_dq_params() {
    return side_file_formats::default_dq_params();
}

// Copies the fields by name so that the model runs with the same parameters as the kernels.
// ShadowRegsSpatWeight is not among them: it takes effect through the choice of the ws1 table in
// library_tables().
model::DqDefinitions model_definitions(const DQ_params& params) {
    model::DqDefinitions definitions;
    definitions.ShadowRegsMinDen = params.ShadowRegsMinDen;
    definitions.ShadowRegsDqKr = params.ShadowRegsDqKr;
    definitions.ShadowRegsDqSigmaJ = params.ShadowRegsDqSigmaJ;
    definitions.RegsDqShift = params.RegsDqShift;
    definitions.ShadowRegsDqInconfMode = params.ShadowRegsDqInconfMode;
    definitions.ShadowRegsMinWc = params.ShadowRegsMinWc;
    definitions.ShadowRegsDqDivShift = params.ShadowRegsDqDivShift;
    definitions.ShadowRegsDqScale = params.ShadowRegsDqScale;
    return definitions;
}

// Lets the library build its tables and copies them out. This overwrites DQ_params_obj and the
// tables in the global pipeline context, so it must not run while something else relies on that
// context.
DqTables library_tables(const DQ_params& params) {
    g_PipelineContext.DQ_params_obj = params;
    if (!build_dq_tables())
        throw std::runtime_error("build_dq_tables failed");
    DqTables tables;
    tables.expLUT.assign(g_PipelineContext.ExpLUT, g_PipelineContext.ExpLUT + MAX_LUT_EXP);
    tables.mulLUT.assign(g_PipelineContext.MulLUT, g_PipelineContext.MulLUT + MUL_LUT_SIZE);
    const auto& ws = g_PipelineContext.WS;
    // The first window is the row of WS that ShadowRegsSpatWeight selects, so that value must be a
    // valid row index. The second window is row 3 whatever the parameters say.
    tables.ws1.assign(ws[params.ShadowRegsSpatWeight],
                      ws[params.ShadowRegsSpatWeight] + DQ_WINDOW_CELLS);
    tables.ws2.assign(ws[3], ws[3] + DQ_WINDOW_CELLS);
    // The table has been copied, so the context's allocation is freed here, and the pointer is
    // cleared so that nothing can use or free it a second time.
    delete[] g_PipelineContext.MulLUT;
    g_PipelineContext.MulLUT = nullptr;
    return tables;
}

// Builds the program for exactly this width, height, parameter set and zmode, which reach the
// kernels as build options. Another size or parameter set needs another DeviceProgram.
DeviceProgram::DeviceProgram(int width, int height, const DQ_params& params, uint16_t zmode)
    : m_Width(width), m_Height(height), m_PixelsPerItem(kernel_test::pixels_per_item()) {
    char options[INFO_BUFFER_SIZE];
    cl_ulong local_memory = 0;
    check(clGetDeviceInfo(device().id, CL_DEVICE_LOCAL_MEM_SIZE, sizeof(local_memory),
                          &local_memory, nullptr),
          "clGetDeviceInfo");
    // The band rows depend on the device's local memory and must be known before the options are
    // formatted. The launch shape later uses the same member, so the compiled kernels and their
    // launches agree on the band size.
    m_BandRows = kernels::dq_band_rows(width, m_PixelsPerItem, local_memory);
    format_device_build_options(options, sizeof(options), width, height, params, zmode,
                                m_PixelsPerItem, m_BandRows);

    cl_int status = CL_SUCCESS;
    // The source is passed as an array of strings with no length array, which tells OpenCL that
    // each string ends in a NUL.
    m_Program = clCreateProgramWithSource(
        device().context, static_cast<cl_uint>(kernels::program_line_count()),
        const_cast<const char**>(kernels::program_lines()), nullptr, &status);
    check(status, "clCreateProgramWithSource");
    status = build_program(m_Program, device().id, options);
    if (status != CL_SUCCESS) {
        // The log is fetched into a zero-filled buffer and appended through c_str(), so the
        // message stops at the end of the text and does not carry the padding.
        std::string log(INFO_BUFFER_SIZE, '\0');
        clGetProgramBuildInfo(m_Program, device().id, CL_PROGRAM_BUILD_LOG, log.size(), &log[0],
                              nullptr);
        throw std::runtime_error("clBuildProgram returned " + std::to_string(status) + " with " +
                                 options + ":\n" + log.c_str());
    }
}

DeviceProgram::~DeviceProgram() {
    clReleaseProgram(m_Program);
}

// Asks for the length first, then reads the list, which OpenCL returns as one string separated by
// semicolons. If the length query fails, the result is an empty list; a failure of the second call
// throws.
std::vector<std::string> DeviceProgram::kernel_names() const {
    std::size_t bytes = 0;
    if (clGetProgramInfo(m_Program, CL_PROGRAM_KERNEL_NAMES, 0, nullptr, &bytes) != CL_SUCCESS)
        return {};
    std::string names(bytes, '\0');
    check(clGetProgramInfo(m_Program, CL_PROGRAM_KERNEL_NAMES, bytes, names.data(), nullptr),
          "clGetProgramInfo");
    // Cuts the terminating NUL that the reported size includes. When no NUL is found, find()
    // returns npos and the minimum leaves the string as it is.
    names.resize(std::min(names.find('\0'), names.size()));
    std::vector<std::string> list;
    for (std::size_t start = 0; start < names.size();) {
        // The last name has no semicolon after it, so npos is clipped to the string's end. For
        // "a;bc" the pieces are 0 to 1 and 2 to 4, and start then becomes 5, which ends the loop.
        const std::size_t end = std::min(names.find(';', start), names.size());
        list.push_back(names.substr(start, end - start));
        start = end + 1;
    }
    return list;
}

// Launches one kernel and waits for its results. The arguments must be listed in the kernel's
// parameter order, since their position becomes the argument index. An argument with data is an
// input; one without data is an output, whose bytes give the frame size without the guard words.
void DeviceProgram::run(const char* kernel_name, const std::vector<Argument>& arguments) const {
    cl_int status = CL_SUCCESS;
    cl_kernel kernel = clCreateKernel(m_Program, kernel_name, &status);
    check(status, kernel_name);
    std::vector<cl_mem> buffers;
    for (const Argument& argument : arguments) {
        const bool input = argument.data != nullptr;
        // An output frame starts as a pattern, with guard words behind it.
        const Frame unwritten(argument.bytes / sizeof(uint16_t) + kGuardWords, kUnwritten);
        // Both kinds of buffer copy the host memory when they are created, so the pattern frame
        // may go away at the end of this loop pass. A 64 x 8 output of 512 words gets a buffer of
        // 576 words.
        cl_mem buffer =
            input ? clCreateBuffer(device().context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR,
                                   argument.bytes, const_cast<void*>(argument.data), &status)
                  : clCreateBuffer(device().context, CL_MEM_WRITE_ONLY | CL_MEM_COPY_HOST_PTR,
                                   unwritten.size() * sizeof(uint16_t),
                                   const_cast<uint16_t*>(unwritten.data()), &status);
        check(status, "clCreateBuffer");
        buffers.push_back(buffer);
        check(clSetKernelArg(kernel, static_cast<cl_uint>(buffers.size() - 1), sizeof(cl_mem),
                             &buffers.back()),
              "clSetKernelArg");
    }
    // The library's launch for a device of this form: its work-group size, the global size padded
    // to whole groups, the range kernels in their runs side by side, the DQ kernels in their tiles.
    const std::size_t group = work_group_size_for(kernel_form(), kernel, device().id);
    const kernels::LaunchShape shape = kernels::frame_launch_shape(
        kernels::launch_form(kernel_name), m_Width, m_Height, m_PixelsPerItem, group, m_BandRows);
    // A local size of 0 in the shape means that the runtime picks the work-group size, which
    // OpenCL expects as a null pointer.
    check(clEnqueueNDRangeKernel(device().queue, kernel, 1, nullptr, &shape.global,
                                 shape.local == 0 ? nullptr : &shape.local, 0, nullptr, nullptr),
          "clEnqueueNDRangeKernel");
    for (std::size_t a = 0; a < arguments.size(); ++a) {
        if (arguments[a].output == nullptr)
            continue;
        const std::size_t words = arguments[a].bytes / sizeof(uint16_t);
        Frame written(words + kGuardWords);
        // The queue is in order and the read blocks, so the data is there only after the kernel
        // has finished; no separate clFinish is needed.
        check(clEnqueueReadBuffer(device().queue, buffers[a], CL_TRUE, 0,
                                  written.size() * sizeof(uint16_t), written.data(), 0, nullptr,
                                  nullptr),
              "clEnqueueReadBuffer");
        // The caller's frame receives the pixels alone. The guard words stay in the local copy and
        // are checked next.
        std::copy(written.begin(), written.begin() + words, arguments[a].output);
        if (std::any_of(written.begin() + words, written.end(),
                        [](uint16_t w) { return w != kUnwritten; }))
            throw std::runtime_error(std::string(kernel_name) + " wrote past the end of a frame");
    }
    for (cl_mem buffer : buffers)
        clReleaseMemObject(buffer);
    clReleaseKernel(kernel);
}

void DeviceProgram::decode(const Frame& raw, Frame& yp, Frame& jjump) const {
    // The outputs are sized before run(), because their byte counts and pointers go into the
    // argument list. Whatever the caller had in them is replaced.
    yp.assign(pixels(), 0);
    jjump.assign(pixels(), 0);
    run("decode", {{raw.data(), bytes_of(raw), nullptr},
                   {nullptr, bytes_of(yp), yp.data()},
                   {nullptr, bytes_of(jjump), jjump.data()}});
}

// Takes the two frames that decode() produces, so the separate kernels can be chained and compared
// with decode_ruvfull().
Frame DeviceProgram::ruvfull(const Frame& yp, const CoefficientVector& coef,
                             const Frame& jjump) const {
    Frame r(pixels(), 0);
    run("ruvfull", {{yp.data(), bytes_of(yp), nullptr},
                    {coef.data(), sizeof(coef), nullptr},
                    {jjump.data(), bytes_of(jjump), nullptr},
                    {nullptr, bytes_of(r), r.data()}});
    return r;
}

Frame DeviceProgram::decode_ruvfull(const Frame& raw, const CoefficientVector& coef, Frame& yp,
                                    Frame& jjump) const {
    yp.assign(pixels(), 0);
    jjump.assign(pixels(), 0);
    Frame r(pixels(), 0);
    // The coefficients come after the two decoded frames here, not directly after the first input
    // as in ruvfull.
    run("decode_ruvfull", {{raw.data(), bytes_of(raw), nullptr},
                           {nullptr, bytes_of(yp), yp.data()},
                           {nullptr, bytes_of(jjump), jjump.data()},
                           {coef.data(), sizeof(coef), nullptr},
                           {nullptr, bytes_of(r), r.data()}});
    return r;
}

Frame DeviceProgram::dq_new(const Frame& rr, const Frame& jjump, const Table& expLUT,
                            const Table& ws1, const Table& ws2) const {
    Frame out(pixels(), 0);
    // This kernel has no multiplication table among its arguments, unlike dq.
    run("dq_new", {{rr.data(), bytes_of(rr), nullptr},
                   {jjump.data(), bytes_of(jjump), nullptr},
                   {expLUT.data(), bytes_of(expLUT), nullptr},
                   {ws1.data(), bytes_of(ws1), nullptr},
                   {ws2.data(), bytes_of(ws2), nullptr},
                   {nullptr, bytes_of(out), out.data()}});
    return out;
}

Frame DeviceProgram::dq(const Frame& rr, const Frame& jjump, const Table& expLUT,
                        const Table& mulLUT, const Table& ws1, const Table& ws2) const {
    Frame out(pixels(), 0);
    run("dq", {{rr.data(), bytes_of(rr), nullptr},
               {jjump.data(), bytes_of(jjump), nullptr},
               {expLUT.data(), bytes_of(expLUT), nullptr},
               {mulLUT.data(), bytes_of(mulLUT), nullptr},
               {ws1.data(), bytes_of(ws1), nullptr},
               {ws2.data(), bytes_of(ws2), nullptr},
               {nullptr, bytes_of(out), out.data()}});
    return out;
}

// Runs the whole route in one kernel and hands back the intermediate frames too, so a test can
// tell which stage differs. The flag selects the kernel alone.
Frame DeviceProgram::decode_ruvfull_dq(bool dq_new, const Frame& raw, const CoefficientVector& coef,
                                       const Table& expLUT, const Table& mulLUT, const Table& ws1,
                                       const Table& ws2, Frame& yp, Frame& jjump, Frame& r) const {
    yp.assign(pixels(), 0);
    jjump.assign(pixels(), 0);
    r.assign(pixels(), 0);
    Frame out(pixels(), 0);
    // Both kernels are given the same ten arguments, so mulLUT is passed for the dq_new form as
    // well, although the standalone dq_new does without it.
    run(dq_new ? "decode_ruvfull_dq_new" : "decode_ruvfull_dq",
        {{raw.data(), bytes_of(raw), nullptr},
         {nullptr, bytes_of(yp), yp.data()},
         {nullptr, bytes_of(jjump), jjump.data()},
         {coef.data(), sizeof(coef), nullptr},
         {nullptr, bytes_of(r), r.data()},
         {expLUT.data(), bytes_of(expLUT), nullptr},
         {mulLUT.data(), bytes_of(mulLUT), nullptr},
         {ws1.data(), bytes_of(ws1), nullptr},
         {ws2.data(), bytes_of(ws2), nullptr},
         {nullptr, bytes_of(out), out.data()}});
    return out;
}

namespace {

// Host memory that a buffer of the device takes as its own (CL_MEM_USE_HOST_PTR): page-aligned.
template <typename T, typename Fill = T>
struct HostMemory {
    // Allocates raw aligned bytes and constructs the elements in place. Fill is a type of its own
    // because an atomic cannot be copied: Word is constructed from an int32_t. Without a fill
    // value the elements start at zero.
    explicit HostMemory(std::size_t count, Fill fill = Fill())
        : data(static_cast<T*>(::operator new[](count * sizeof(T), std::align_val_t{4096}))),
          size(count) {
        for (std::size_t i = 0; i < count; ++i)
            new (&data[i]) T(fill);
    }
    // The alignment must match the one given to operator new[]. No element destructors run, which
    // is enough for the plain words and atomics held here.
    ~HostMemory() { ::operator delete[](data, std::align_val_t{4096}); }
    // The object owns its allocation and a device buffer may be using the address, so copying is
    // ruled out.
    HostMemory(const HostMemory&) = delete;
    HostMemory& operator=(const HostMemory&) = delete;
    T* data;
    std::size_t size;
};

// The buffer works on the caller's memory instead of a copy, so that memory must outlive the
// buffer.
cl_mem host_buffer(void* memory, std::size_t bytes) {
    cl_int status = CL_SUCCESS;
    cl_mem buffer = clCreateBuffer(device().context, CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR, bytes,
                                   memory, &status);
    check(status, "clCreateBuffer");
    return buffer;
}

using Word = std::atomic<int32_t>;
using ControlWords = HostMemory<Word, int32_t>;

}  // namespace

// The number of bands a frame is divided into for this kernel. resident_route() multiplies it by
// the frames handed over to know when the last of them is done.
int DeviceProgram::resident_bands(Resident kernel) const {
    return kernels::resident_bands(kernel == Resident::DqNew || kernel == Resident::Dq, m_Width,
                                   m_Height, m_PixelsPerItem, m_BandRows);
}

// Launches a resident kernel once and feeds it the raw frames one after another through control
// words in shared host memory. For each frame the host fills the input, publishes the frame
// number, waits for the count of finished bands and copies the outputs. At the end it optionally
// asks the kernel to stop, waits for it to finish and returns the control words with the frames.
DeviceProgram::RouteFrames DeviceProgram::resident_route(Resident resident,
                                                         const std::vector<Frame>& raws,
                                                         const CoefficientVector& coef,
                                                         const DqTables& tables, int groups,
                                                         int spins, bool stop) const {
    const bool filters = resident == Resident::DqNew || resident == Resident::Dq;
    // The filtering kernels also compute R, so filters being true implies that ranges is true, and
    // the output indices 0 to 3 stay the same for every form.
    const bool ranges = resident != Resident::Decode;
    const std::size_t words = static_cast<std::size_t>(pixels());
    HostMemory<uint16_t> input(words);
    // YP, JJUMP, R and the filtered frame, each with guard words behind it.
    const int output_count = filters ? 4 : ranges ? 3 : 2;
    // HostMemory can be neither copied nor moved, so the vector holds pointers to it.
    std::vector<std::unique_ptr<HostMemory<uint16_t>>> outputs;
    for (int o = 0; o < output_count; ++o)
        outputs.push_back(std::make_unique<HostMemory<uint16_t>>(words + kGuardWords, kUnwritten));
    // The control words start at zero, so the done count begins at 0 and no stop is requested.
    ControlWords control(kernels::ResidentWords);
    const int bands = resident_bands(resident);
    const auto word = [&](kernels::ResidentWord which) -> Word& { return control.data[which]; };

    cl_int status = CL_SUCCESS;
    const std::string name = std::string(resident == Resident::DqNew ? "decode_ruvfull_dq_new"
                                         : resident == Resident::Dq  ? "decode_ruvfull_dq"
                                         : ranges                    ? "decode_ruvfull"
                                                                     : "decode") +
                             "_resident";
    cl_kernel kernel = clCreateKernel(m_Program, name.c_str(), &status);
    check(status, name.c_str());
    const auto table_buffer = [&](const void* data, std::size_t bytes) {
        cl_mem buffer = clCreateBuffer(device().context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR,
                                       bytes, const_cast<void*>(data), &status);
        check(status, "clCreateBuffer");
        return buffer;
    };
    const std::size_t frame_bytes = (words + kGuardWords) * sizeof(uint16_t);
    // The order here is the kernel's argument order: input, YP, JJUMP, then coefficients and R,
    // then the four tables and the filtered frame, and last the control words. The longer kernels
    // extend the shorter ones' list, so each block is appended only when its stage runs.
    std::vector<cl_mem> buffers = {host_buffer(input.data, words * sizeof(uint16_t)),
                                   host_buffer(outputs[0]->data, frame_bytes),
                                   host_buffer(outputs[1]->data, frame_bytes)};
    if (ranges)
        buffers.insert(buffers.end(), {table_buffer(coef.data(), sizeof(coef)),
                                       host_buffer(outputs[2]->data, frame_bytes)});
    if (filters)
        buffers.insert(buffers.end(), {table_buffer(tables.expLUT.data(), bytes_of(tables.expLUT)),
                                       table_buffer(tables.mulLUT.data(), bytes_of(tables.mulLUT)),
                                       table_buffer(tables.ws1.data(), bytes_of(tables.ws1)),
                                       table_buffer(tables.ws2.data(), bytes_of(tables.ws2)),
                                       host_buffer(outputs[3]->data, frame_bytes)});
    buffers.push_back(host_buffer(control.data, control.size * sizeof(Word)));
    cl_uint index = 0;
    for (const cl_mem& buffer : buffers)
        check(clSetKernelArg(kernel, index++, sizeof(cl_mem), &buffer), "clSetKernelArg");
    // The spin count is a plain value and follows the buffers. For the decode kernel, with three
    // frames and the control words at 0 to 3, it is argument 4.
    check(clSetKernelArg(kernel, index, sizeof(spins), &spins), "clSetKernelArg");

    // Polls without blocking, with a limit of one minute, so a kernel that makes no progress ends
    // in an exception and not in an endless loop.
    const auto wait_until = [](const std::function<bool()>& done, const char* what) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error(what);
            std::this_thread::yield();
        }
    };
    RouteFrames frames;
    // The upper 16 bits hold the number of work-groups and the lower 16 the number of the latest
    // frame, counted from 1. Three groups with a first frame give 0x30001. This and the first
    // input are written before the launch, so the kernel finds them when it starts.
    word(kernels::ResidentState).store(groups << 16 | (raws.empty() ? 0 : 1));
    if (!raws.empty())
        std::copy(raws[0].begin(), raws[0].end(), input.data);
    // One work-item per group, so the global size is the number of groups.
    const std::size_t global = static_cast<std::size_t>(groups), local = 1;
    check(clEnqueueNDRangeKernel(device().queue, kernel, 1, nullptr, &global, &local, 0, nullptr,
                                 nullptr),
          "clEnqueueNDRangeKernel");
    // The host polls memory from here on and makes no blocking OpenCL call, so without the flush
    // the launch could stay in the queue and the wait would time out.
    check(clFlush(device().queue), "clFlush");
    for (std::size_t f = 0; f < raws.size(); ++f) {
        const int32_t number = static_cast<int32_t>(f + 1);
        if (f > 0) {
            // The input may be overwritten now, because the wait for the previous frame has seen
            // all of its bands counted.
            std::copy(raws[f].begin(), raws[f].end(), input.data);
            // The index counts from 0 while the published number counts from 1. It is stored
            // before the state changes, so a group that sees the new number can also see its
            // index.
            word(kernels::ResidentIndex).store(static_cast<int32_t>(f));
            int32_t state = word(kernels::ResidentState).load();
            // Replaces the frame number and keeps the group count: 0x30001 becomes 0x30002 for the
            // second frame. A failed exchange reloads state, so a change to the count in the
            // meantime is kept, and the check for zero groups is made again before the next
            // attempt.
            do {
                if ((state >> 16) == 0)
                    throw std::runtime_error(name + ": every work-group left before a frame");
            } while (!word(kernels::ResidentState)
                          .compare_exchange_weak(state, (state & ~0xFFFF) | number));
        }
        // The done count runs on over the whole launch and is not reset per frame. With 5 bands,
        // the third frame (f = 2) is complete at 15.
        wait_until(
            [&] {
                return word(kernels::ResidentDone).load() >=
                       static_cast<int32_t>((f + 1) * static_cast<std::size_t>(bands));
            },
            "a resident frame was not done within a minute");
        // The outputs are read straight from the host memory behind the buffers while the kernel
        // is still resident. They are copied before the next frame is published, since that frame
        // reuses the same memory.
        for (int o = 0; o < output_count; ++o) {
            const uint16_t* written = outputs[static_cast<std::size_t>(o)]->data;
            if (std::any_of(written + words, written + words + kGuardWords,
                            [](uint16_t w) { return w != kUnwritten; }))
                throw std::runtime_error(name + " wrote past the end of a frame");
            // Output o goes to the list of its stage. Lists for stages that the kernel does not
            // have stay empty.
            std::vector<Frame>& list = o == 0   ? frames.yp
                                       : o == 1 ? frames.jjump
                                       : o == 2 ? frames.r
                                                : frames.out;
            list.emplace_back(written, written + words);
        }
    }
    // Without the stop request the kernel has to leave by itself, and the clFinish below blocks
    // until it does.
    if (stop)
        word(kernels::ResidentStop).store(1);
    // The kernel must have ended before the control words are collected and the buffers released;
    // only then are the words final.
    check(clFinish(device().queue), "clFinish");
    for (int w = 0; w < kernels::ResidentWords; ++w)
        frames.control.push_back(control.data[w].load());
    for (cl_mem buffer : buffers)
        clReleaseMemObject(buffer);
    clReleaseKernel(kernel);
    return frames;
}

}  // namespace kernel_test
