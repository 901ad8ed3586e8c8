#include "pipeline/resident_route.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>

#include "pipeline/caller_frames.h"
#include "pipeline/frame_steps.h"
#include "pipeline/opencl_check.h"
#include "platform/platform.h"

namespace pelro {

namespace {

using Word = std::atomic<int32_t>;
static_assert(sizeof(Word) == sizeof(int32_t) && Word::is_always_lock_free,
              "the kernels see the control words as plain 32-bit words");

// A control page: the words of kernels::ResidentWord at the start of a page of their own, which
// meets any device's base address alignment. A route has two, for launches in turn: a new launch
// can be queued behind one whose work-groups are still leaving, without the host waiting, and the
// page it takes was the launch's before, which had ended before the last one started.
constexpr std::size_t kControlPageBytes = 4096;
constexpr std::size_t kControlBytes = sizeof(Word) * kernels::ResidentWords;
constexpr int kGroupsShift = 16;
constexpr int32_t kNumberMask = 0xFFFF;

// The buffer arguments of the kernels whose launches a resident route takes, in argument order:
// those of the kernels that take other kernels' buffers, and each kernel's own
// (pipeline/device_buffers.h).
struct KernelArgument {
    cl_kernel PipelineContext::*kernel;
    cl_mem PipelineContext::*buffer;
};
constexpr KernelArgument kKernelArguments[] = {
#define PELRO_COMBINED_ARGUMENT(kernel, name) {&PipelineContext::kernel, &PipelineContext::name},
    PELRO_COMBINED_ARGUMENTS(PELRO_COMBINED_ARGUMENT)
#undef PELRO_COMBINED_ARGUMENT
#define PELRO_OWN_ARGUMENT(kernel, name, type, elements, access, bound, lifetime, home) \
    {&PipelineContext::kernel, &PipelineContext::name},
        PELRO_DEVICE_BUFFERS(PELRO_OWN_ARGUMENT)
#undef PELRO_OWN_ARGUMENT
};

// The launches a resident route stands in for: the kernel of the whole DQ route in one launch,
// that of decode and range in one launch and the decode kernel, each with its resident kernel (its
// name and "_resident").
struct Form {
    cl_kernel PipelineContext::*kernel;
    bool whole_route;
};
constexpr Form kForms[] = {
    {&PipelineContext::kernel_decode_ruvfull_dq, true},
    {&PipelineContext::kernel_decode_ruvfull, false},
    {&PipelineContext::kernel_decode, false},
};
constexpr int kFormCount = static_cast<int>(std::size(kForms));

constexpr std::size_t argument_count(cl_kernel PipelineContext::*kernel) {
    std::size_t count = 0;
    for (const KernelArgument& argument : kKernelArguments)
        count += argument.kernel == kernel;
    return count;
}
constexpr std::size_t most_arguments() {
    std::size_t most = 0;
    for (const Form& form : kForms)
        most = std::max(most, argument_count(form.kernel));
    return most;
}
constexpr std::size_t kMostArguments = most_arguments();

// Each form's buffers in the order its kernels take them; the resident kernels take the same
// before their own arguments.
struct RouteBuffers {
    cl_mem PipelineContext::*fields[kMostArguments];
    std::size_t count;
};
constexpr RouteBuffers route_buffers(cl_kernel PipelineContext::*kernel) {
    RouteBuffers buffers{};
    for (const KernelArgument& argument : kKernelArguments)
        if (argument.kernel == kernel)
            buffers.fields[buffers.count++] = argument.buffer;
    return buffers;
}
struct FormBuffers {
    RouteBuffers of[kFormCount];
};
constexpr FormBuffers form_buffers() {
    FormBuffers buffers{};
    for (int form = 0; form < kFormCount; ++form)
        buffers.of[form] = route_buffers(kForms[form].kernel);
    return buffers;
}
constexpr FormBuffers kRouteBuffers = form_buffers();

// The buffers a frame's launch takes, and its form: the pipeline's, but those for which the
// caller's frames stand in this frame (pipeline/caller_frames.h).
struct Buffers {
    int form = 0;
    cl_mem handles[kMostArguments] = {};
    bool operator==(const Buffers& other) const {
        return form == other.form &&
               std::equal(std::begin(handles), std::end(handles), std::begin(other.handles));
    }
};

Buffers frame_buffers(const PipelineContext& g, int form, const CallerFrameRequest& request,
                      const InPlace& in_place) {
    Buffers buffers;
    buffers.form = form;
    const RouteBuffers& fields = kRouteBuffers.of[form];
    for (std::size_t i = 0; i < fields.count; ++i) {
        cl_mem PipelineContext::*const field = fields.fields[i];
        buffers.handles[i] = in_place.input && field == request.input_buffer ? g.caller_input.buffer
                             : in_place.output && field == request.output_buffer
                                 ? g.caller_output.buffer
                                 : g.*field;
    }
    return buffers;
}

// The form that stands in for the launch of `kernel`; -1 for none.
int form_of(cl_kernel PipelineContext::*kernel) {
    for (int form = 0; form < kFormCount; ++form)
        if (kForms[form].kernel == kernel)
            return form;
    return -1;
}

}  // namespace

class ResidentRoute {
  public:
    cl_kernel kernels[kFormCount] = {};  // of each form
    int bands[kFormCount] = {};          // of a frame, in each form
    cl_command_queue queue = nullptr;
    struct Page {
        Word* words = nullptr;
        cl_mem buffer = nullptr;
    };
    Page pages[2];
    int page = 0;    // of the launch that may still run
    int groups = 0;  // work-groups of a launch: one per worker but the host thread's
    int looks = kernels::kResidentSpins;  // after a frame, before the work-groups leave

    // The launch that may still run, and what it was given; and the one before it, which may still
    // be ending.
    cl_event running = nullptr;
    cl_event previous = nullptr;
    Buffers buffers{};                   // ... with its form
    std::atomic<bool> sent_away{false};  // ... whose work-groups take no more frames
    int index = 0;                       // the index of its last frame
    int number = 0;                      // ... and that frame's number
    bool pages_in_use = false;  // a launch may still use the control pages: they are never freed

    Word& word(kernels::ResidentWord which) { return pages[page].words[which]; }
};

namespace {

// The route whose work-groups may be watching; the mutex keeps it alive while another frame's
// thread sends them away.
std::mutex g_WatchingMutex;
ResidentRoute* g_Watching = nullptr;
std::atomic<bool> g_AnyWatching{false};

// The pipeline of the process's latest frame.
std::atomic<const PipelineContext*> g_LastFrameOf{nullptr};

// The launch's work-groups leave once they have seen no new frame, and it takes no more.
void send_away(ResidentRoute& route) {
    route.sent_away.store(true, std::memory_order_relaxed);
    route.word(kernels::ResidentStop).store(1, std::memory_order_release);
}

// Waits until the route's launches have ended; the status of the last (an error of the launch, or
// CL_SUCCESS). The queue runs them in order, so the last one ends after the one before. A wait
// that fails says nothing of its launch, so the route's queue, which holds its launches alone, is
// finished then; where even that fails, a launch may still use the control pages, which are then
// never freed.
cl_int wait_for_end(ResidentRoute& route) {
    cl_int status = CL_SUCCESS;
    bool ended = true;
    if (route.running != nullptr) {
        send_away(route);
        status = clWaitForEvents(1, &route.running);
        ended = status == CL_SUCCESS;
        cl_int execution = CL_COMPLETE;
        if (clGetEventInfo(route.running, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof(execution),
                           &execution, nullptr) == CL_SUCCESS &&
            execution < 0 && status == CL_SUCCESS)
            status = execution;
        clReleaseEvent(route.running);
        route.running = nullptr;
    }
    if (route.previous != nullptr) {
        const cl_int waited = clWaitForEvents(1, &route.previous);
        ended = ended && waited == CL_SUCCESS;
        if (status == CL_SUCCESS)
            status = waited;
        clReleaseEvent(route.previous);
        route.previous = nullptr;
    }
    if (!ended && clFinish(route.queue) != CL_SUCCESS)
        route.pages_in_use = true;
    return status;
}

// Waits until the frame of index `index` is done: true once its bands are all done, false when the
// launch ended before (`status` then says why: an error of the launch, or CL_SUCCESS when its
// work-groups left).
bool wait_for_frame(ResidentRoute& route, int index, cl_int& status) {
    const int32_t bands_done = static_cast<int32_t>((index + 1) * route.bands[route.buffers.form]);
    for (;;) {
        if (route.word(kernels::ResidentDone).load(std::memory_order_acquire) >= bands_done)
            return true;
        cl_int execution = CL_QUEUED;
        const cl_int query = clGetEventInfo(route.running, CL_EVENT_COMMAND_EXECUTION_STATUS,
                                            sizeof(execution), &execution, nullptr);
        if (query != CL_SUCCESS || execution <= CL_COMPLETE) {
            if (route.word(kernels::ResidentDone).load(std::memory_order_acquire) >= bands_done)
                return true;
            status = query != CL_SUCCESS ? query : execution < 0 ? execution : CL_SUCCESS;
            return false;
        }
        platform::thread_yield();
    }
}

// Posts the next frame to the watching work-groups; false when none watch any more.
bool post_frame(ResidentRoute& route) {
    const int number = route.number % kNumberMask + 1;  // 1..0xFFFF: a new group has seen 0
    route.word(kernels::ResidentIndex).store(route.index + 1, std::memory_order_relaxed);
    Word& state = route.word(kernels::ResidentState);
    int32_t seen = state.load(std::memory_order_relaxed);
    do {
        if ((seen >> kGroupsShift) == 0)
            return false;
    } while (!state.compare_exchange_weak(seen, (seen & ~kNumberMask) | number,
                                          std::memory_order_acq_rel, std::memory_order_relaxed));
    ++route.index;
    route.number = number;
    return true;
}

// The arguments of the form's kernel: the frame's buffers, then the control words and the looks.
cl_int bind_arguments(ResidentRoute& route, const Buffers& buffers) {
    const cl_kernel kernel = route.kernels[buffers.form];
    cl_uint index = 0;
    for (std::size_t i = 0; i < kRouteBuffers.of[buffers.form].count; ++i)
        if (const cl_int status =
                clSetKernelArg(kernel, index++, sizeof(cl_mem), &buffers.handles[i]);
            status != CL_SUCCESS)
            return status;
    if (const cl_int status =
            clSetKernelArg(kernel, index++, sizeof(cl_mem), &route.pages[route.page].buffer);
        status != CL_SUCCESS)
        return status;
    const cl_int looks = route.looks;
    return clSetKernelArg(kernel, index, sizeof(looks), &looks);
}

// A new launch of the route, its first frame posted with it (or, `warm`, nothing: its work-groups
// leave at once).
cl_int launch(ResidentRoute& route, const Buffers& buffers, bool warm) {
    if (route.running != nullptr) {
        // The launch before is sent away and ends behind this one's back; the launch before it
        // had ended before that one took its first frame.
        send_away(route);
        if (route.previous != nullptr)
            clReleaseEvent(route.previous);
        route.previous = route.running;
        route.running = nullptr;
        route.page ^= 1;
    }
    if (const cl_int status = bind_arguments(route, buffers); status != CL_SUCCESS)
        return status;
    route.index = 0;
    route.number = warm ? 0 : 1;
    route.word(kernels::ResidentIndex).store(0, std::memory_order_relaxed);
    route.word(kernels::ResidentNext).store(0, std::memory_order_relaxed);
    route.word(kernels::ResidentDone).store(0, std::memory_order_relaxed);
    route.word(kernels::ResidentStop).store(warm ? 1 : 0, std::memory_order_relaxed);
    route.sent_away.store(warm, std::memory_order_relaxed);
    route.word(kernels::ResidentState)
        .store(route.groups << kGroupsShift | route.number, std::memory_order_release);
    const kernels::LaunchShape shape = {static_cast<std::size_t>(route.groups), 1};
    cl_int status = clEnqueueNDRangeKernel(route.queue, route.kernels[buffers.form], 1, nullptr,
                                           &shape.global, &shape.local, 0, nullptr, &route.running);
    if (status != CL_SUCCESS) {
        route.running = nullptr;
        return status;
    }
    route.buffers = buffers;
    return clFlush(route.queue);
}

void release_objects_of(ResidentRoute& route) {
    for (const ResidentRoute::Page& page : route.pages)
        if (page.buffer != nullptr)
            clReleaseMemObject(page.buffer);
    for (cl_kernel kernel : route.kernels)
        if (kernel != nullptr)
            clReleaseKernel(kernel);
    if (route.queue != nullptr)
        clReleaseCommandQueue(route.queue);
}

void free_route(ResidentRoute* route) {
    for (const ResidentRoute::Page& page : route->pages)
        if (page.words != nullptr && !route->pages_in_use)
            ::operator delete[](page.words, std::align_val_t{kControlPageBytes});
    delete route;
}

// A frame may not need more bands than the counters hold.
int frames_per_launch(const ResidentRoute& route) {
    return INT32_MAX / route.bands[route.buffers.form] - 1;
}

}  // namespace

void create_resident_route(PipelineContext& g) {
    if (!buffers_live_in_host_frames(g) || g.compute_units < kernels::kManyComputeUnits ||
        g.dq_band_rows <= 0)
        return;
    ResidentRoute* route = new ResidentRoute;
    route->groups = static_cast<int>(kernels::resident_launch_shape(g.compute_units).global);
    cl_int status = CL_SUCCESS;
    for (ResidentRoute::Page& page : route->pages) {
        page.words = static_cast<Word*>(
            ::operator new[](kControlPageBytes, std::align_val_t{kControlPageBytes}));
        for (int w = 0; w < kernels::ResidentWords; ++w)
            new (&page.words[w]) Word(0);
        if (status == CL_SUCCESS)
            page.buffer = clCreateBuffer(g.context, CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR,
                                         kControlBytes, page.words, &status);
    }
    for (int form = 0; form < kFormCount && status == CL_SUCCESS; ++form) {
        char name[128] = {};
        const cl_kernel stands_for = g.*kForms[form].kernel;
        status = stands_for == nullptr ? CL_INVALID_KERNEL
                                       : clGetKernelInfo(stands_for, CL_KERNEL_FUNCTION_NAME,
                                                         sizeof(name) - 16, name, nullptr);
        if (status == CL_SUCCESS)
            route->kernels[form] =
                clCreateKernel(g.program, std::strcat(name, "_resident"), &status);
        route->bands[form] =
            kernels::resident_bands(kForms[form].whole_route, g.geometry.width, g.geometry.height,
                                    g.pixels_per_item, g.dq_band_rows);
    }
    if (status == CL_SUCCESS)
        route->queue = clCreateCommandQueue(g.context, g.devices[0], 0, &status);
    // A launch of each form with nothing to do.
    for (int form = 0; form < kFormCount && status == CL_SUCCESS; ++form) {
        status = launch(*route, frame_buffers(g, form, CallerFrameRequest{}, InPlace{}), true);
        if (status == CL_SUCCESS)
            status = wait_for_end(*route);
    }
    if (status != CL_SUCCESS) {
        (void)wait_for_end(*route);
        release_objects_of(*route);
        free_route(route);
        return;
    }
    g.resident = route;
}

void set_resident_route_looks(PipelineContext& g, int looks) {
    if (g.resident != nullptr)
        g.resident->looks = looks;
}

bool note_frame_of(const PipelineContext& g) {
    return g_LastFrameOf.exchange(&g, std::memory_order_relaxed) == &g;
}

bool resident_route_usable(const PipelineContext& g, cl_kernel PipelineContext::*kernel,
                           bool after_its_own_frame) {
    return g.resident != nullptr && after_its_own_frame && form_of(kernel) >= 0 &&
           frames_in_flight() == 1;
}

void send_resident_routes_away(const PipelineContext* keep) {
    if (!g_AnyWatching.load(std::memory_order_acquire))
        return;
    const std::lock_guard<std::mutex> lock(g_WatchingMutex);
    if (g_Watching != nullptr && (keep == nullptr || g_Watching != keep->resident)) {
        send_away(*g_Watching);
        g_Watching = nullptr;
        g_AnyWatching.store(false, std::memory_order_release);
    }
}

cl_int run_resident_frame(PipelineContext& g, cl_kernel PipelineContext::*kernel,
                          const CallerFrameRequest& request, const InPlace& in_place) {
    ResidentRoute& route = *g.resident;
    const Buffers buffers = frame_buffers(g, form_of(kernel), request, in_place);
    cl_int status = CL_SUCCESS;
    if (route.running != nullptr && !route.sent_away.load(std::memory_order_relaxed) &&
        route.buffers == buffers && route.index < frames_per_launch(route) && post_frame(route)) {
        if (wait_for_frame(route, route.index, status))
            return CL_SUCCESS;
        if (status != CL_SUCCESS) {
            (void)wait_for_end(route);
            return status;
        }
    }
    {
        const std::lock_guard<std::mutex> lock(g_WatchingMutex);
        if (g_Watching != nullptr && g_Watching != &route)
            send_away(*g_Watching);
        status = launch(route, buffers, false);
        g_Watching = status == CL_SUCCESS ? &route : nullptr;
        g_AnyWatching.store(g_Watching != nullptr, std::memory_order_release);
    }
    if (status == CL_SUCCESS && wait_for_frame(route, 0, status))
        return CL_SUCCESS;
    // Its work-groups take the launch's own frame before they can leave, so only a failed call
    // ends here; a launch that may still run ends before the caller gets its frames back.
    (void)wait_for_end(route);
    return status != CL_SUCCESS ? status : CL_INVALID_OPERATION;
}

void release_resident_route(ResidentRoute* route, bool runtime) {
    if (route == nullptr)
        return;
    {
        const std::lock_guard<std::mutex> lock(g_WatchingMutex);
        if (g_Watching == route) {
            g_Watching = nullptr;
            g_AnyWatching.store(false, std::memory_order_release);
        }
    }
    if (runtime) {
        (void)wait_for_end(*route);
        release_objects_of(*route);
    }
    free_route(route);
}

}  // namespace pelro
