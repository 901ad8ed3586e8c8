#include "pipeline/caller_frames.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "pipeline/frame_steps.h"

namespace pelro {

namespace {

// The alignment of every heap allocation (malloc, new, a numpy array's data).
constexpr std::size_t kHeapAlignment = alignof(std::max_align_t);

bool at_alignment(const void* frame, std::size_t alignment) {
    return alignment != 0 && reinterpret_cast<uintptr_t>(frame) % alignment == 0;
}

// Whether the device takes host memory at kHeapAlignment, off its base address alignment, as a
// buffer's memory as it is rather than through a copy of its own (PoCL's CPU device does): words
// there, written through the queue into a buffer made on them, must show in the host's memory with
// the words either side untouched, and words then put there by the host must read back through the
// queue. The queue is idle at the start of a frame; a failed call answers no.
bool takes_heap_frames_as_they_are(const PipelineContext& g) {
    constexpr std::size_t kWords = 16;
    constexpr uint16_t kGuard = 0x5AA5;
    const std::size_t alignment = g.base_address_alignment;
    std::vector<uint16_t> storage((alignment + kHeapAlignment) / sizeof(uint16_t) + kWords + 1,
                                  kGuard);
    const uintptr_t start = reinterpret_cast<uintptr_t>(storage.data());
    uint16_t* words = reinterpret_cast<uint16_t*>((start + alignment - 1) / alignment * alignment +
                                                  kHeapAlignment);
    cl_int status = CL_SUCCESS;
    const cl_mem buffer = clCreateBuffer(g.context, CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR,
                                         kWords * sizeof(uint16_t), words, &status);
    if (status != CL_SUCCESS || buffer == nullptr)
        return false;
    uint16_t sent[kWords], back[kWords];
    for (std::size_t w = 0; w < kWords; ++w)
        sent[w] = static_cast<uint16_t>(0xA5C3u + w);
    bool as_they_are = clEnqueueWriteBuffer(g.queue, buffer, CL_TRUE, 0, sizeof(sent), sent, 0,
                                            nullptr, nullptr) == CL_SUCCESS &&
                       std::equal(sent, sent + kWords, words) && words[-1] == kGuard &&
                       words[kWords] == kGuard;
    if (as_they_are) {
        for (std::size_t w = 0; w < kWords; ++w)
            words[w] = static_cast<uint16_t>(0x3C5Au + w);
        as_they_are = clEnqueueReadBuffer(g.queue, buffer, CL_TRUE, 0, sizeof(back), back, 0,
                                          nullptr, nullptr) == CL_SUCCESS &&
                      std::equal(back, back + kWords, words);
    }
    clReleaseMemObject(buffer);
    return as_they_are;
}

// Whether the caller's frame may be a buffer's memory: at the device's base address alignment, or
// at a heap allocation's where the device takes such memory as it is (asked once per pipeline).
bool may_stand_in(PipelineContext& g, const void* frame) {
    if (at_alignment(frame, g.base_address_alignment))
        return true;
    if (g.base_address_alignment <= kHeapAlignment || !at_alignment(frame, kHeapAlignment))
        return false;
    if (g.heap_frames == HeapFrames::NotAsked)
        g.heap_frames =
            takes_heap_frames_as_they_are(g) ? HeapFrames::AsTheyAre : HeapFrames::Staged;
    return g.heap_frames == HeapFrames::AsTheyAre;
}

bool overlap(const PipelineContext& g, const void* a, const void* b) {
    const uintptr_t first = reinterpret_cast<uintptr_t>(a);
    const uintptr_t second = reinterpret_cast<uintptr_t>(b);
    return first < second + g.geometry.bytes && second < first + g.geometry.bytes;
}

// The slot's staging frame, made at its first use; null when it cannot be made.
const void* staging_frame(const PipelineContext& g, CallerFrameBuffer& slot) {
    if (slot.staging == nullptr)
        slot.staging = new (kHostFrameAlignment, std::nothrow) uint16_t[g.geometry.pixels];
    return slot.staging;
}

void release(CallerFrameBuffer& slot) {
    if (slot.buffer != nullptr)
        clReleaseMemObject(slot.buffer);
    slot.buffer = nullptr;
    slot.frame = nullptr;
}

// Binds the pipeline's own buffer back where the slot's is (or may partly be) bound.
bool bind_own(PipelineContext& g, CallerFrameBuffer& slot) {
    if (!slot.bound)
        return true;
    if (!bind_in_place_of(g, slot.in_place_of, g.*slot.in_place_of, true))
        return false;
    slot.bound = false;
    return true;
}

// The slot bound for one frame: a buffer on `frame` when `wanted` and it can be made and bound,
// else the pipeline's own buffer. False only when the own buffer could not be bound back; every
// frame binds its arguments before its first command, so none runs on a released buffer.
bool settle(PipelineContext& g, CallerFrameBuffer& slot, cl_mem PipelineContext::*own,
            const void* frame, bool wanted, cl_mem_flags access, bool& in_place) {
    in_place = false;
    if (slot.in_place_of != own) {
        if (!bind_own(g, slot))
            return false;
        slot.in_place_of = own;
    }
    if (!wanted)
        return bind_own(g, slot);
    if (slot.buffer == nullptr || slot.frame != frame) {
        cl_int status = CL_SUCCESS;
        // The device only reads an input frame; the call wants a pointer it may write through.
        const cl_mem made = clCreateBuffer(g.context, access | CL_MEM_USE_HOST_PTR,
                                           g.geometry.bytes, const_cast<void*>(frame), &status);
        if (status != CL_SUCCESS || made == nullptr) {
            if (!bind_own(g, slot))
                return false;
            release(slot);
            return true;
        }
        // The new buffer takes the old one's arguments before the old one is released.
        slot.bound = true;
        const bool bound = bind_in_place_of(g, own, made, false);
        release(slot);
        slot.buffer = made;
        slot.frame = frame;
        if (!bound)
            return bind_own(g, slot);
    } else if (!slot.bound) {
        slot.bound = true;  // from the first argument on
        if (!bind_in_place_of(g, own, slot.buffer, false))
            return bind_own(g, slot);
    }
    in_place = true;
    return true;
}

}  // namespace

bool bind_caller_frames(PipelineContext& g, const CallerFrameRequest& request, const void* input,
                        void* output, InPlace& in_place) {
    in_place = InPlace{};
    const bool shared_memory = buffers_live_in_host_frames(g);
    // Where the buffer goes: the caller's frame itself, the slot's staging frame, or none.
    const void* input_frame = nullptr;
    if (shared_memory && request.input_buffer != nullptr && input != nullptr) {
        in_place.input_staged = !may_stand_in(g, input);
        input_frame = in_place.input_staged ? staging_frame(g, g.caller_input) : input;
    }
    const void* output_frame = nullptr;
    if (shared_memory && request.output_buffer != nullptr && output != nullptr) {
        in_place.output_staged =
            !may_stand_in(g, output) || (input != nullptr && overlap(g, input, output));
        output_frame = in_place.output_staged ? staging_frame(g, g.caller_output) : output;
    }
    // A route that asks for no buffer in a slot gets the pipeline's own where the slot was bound.
    if (request.input_buffer == nullptr
            ? !bind_own(g, g.caller_input)
            : !settle(g, g.caller_input, request.input_buffer, input_frame, input_frame != nullptr,
                      CL_MEM_READ_ONLY, in_place.input))
        return false;
    if (request.output_buffer == nullptr
            ? !bind_own(g, g.caller_output)
            : !settle(g, g.caller_output, request.output_buffer, output_frame,
                      output_frame != nullptr, CL_MEM_WRITE_ONLY, in_place.output))
        return false;
    in_place.input_staged = in_place.input_staged && in_place.input;
    in_place.output_staged = in_place.output_staged && in_place.output;
    if (in_place.input_staged)
        std::memcpy(g.caller_input.staging, input, g.geometry.bytes);
    return true;
}

void copy_staged_output(const PipelineContext& g, const InPlace& in_place, void* output) {
    if (in_place.output_staged)
        std::memcpy(output, g.caller_output.staging, g.geometry.bytes);
}

}  // namespace pelro
