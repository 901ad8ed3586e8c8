/*
 * pelro: the depth pipeline as objects, for hosts with several cameras, folders or threads.
 *
 * A pipeline turns width x height frames of one source type into depth frames of one target type
 * on one OpenCL device. A host may open any number of pipelines, with different sizes, targets,
 * calibrations and DQ parameters; each keeps its own device buffers, command queue, host frames
 * and tables, and reads its side files from the folder its options name (nothing here changes or
 * depends on the process's working directory unless the options say so). Pipelines on the same
 * device with the same build options share one OpenCL context and one built program.
 *
 * Threads: calls on one pipeline from several threads are serialised by the pipeline's own lock;
 * calls on different pipelines run at the same time. pelro_close must not overlap any other call
 * on the same pipeline.
 *
 * Processes: a pipeline belongs to the process that opened it. After fork() the child gets
 * etWrongProcess from every call on an inherited pipeline, and from pelro_open once the parent has
 * used the OpenCL runtime: the runtime's worker threads do not exist in the child. Open pipelines
 * in the child before any pipeline exists in the parent, or start workers by spawning.
 *
 * Logging: log lines go to the process's logger, which the first pelro_open sets up as
 * PELROTransfromInit does (the INI file that the registry value "ConfigPath" names). A refusal of
 * pelro_open is also written into the caller's message buffer.
 *
 * The codes of source types, target types and results are those of PELROFormatTransformer.h
 * (enum PelroSourceType, PelroTargetType, PelroResult). The library never ends or hangs the host
 * process and never lets an exception out.
 *
 * C99; no C++ type crosses this interface.
 */
#ifndef PELRO_H
#define PELRO_H

#include <stddef.h>
#include <stdint.h>

#include "PELROFormatTransformer.h"
#include "pelro_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An open pipeline; made by pelro_open, released by pelro_close. Opaque. */
typedef struct pelro_pipeline pelro_pipeline;

/*
 * What a pipeline is built for. Start from pelro_default_options() and set what differs. The
 * library reads the options only during pelro_open and keeps no pointer into them: the caller owns
 * every string and array here and may release them when pelro_open returns.
 */
typedef struct pelro_options {
    int width, height; /* frame size in pixels, both above 0 (default 0: must be set) */
    int target;        /* target type code, PELRO_TARGET_* (default PELRO_TARGET_Z_DQ) */
    /* UTF-8 folder holding "Rcoef.bin" / "Zcoef.bin" / "DQ_params.txt"; NULL (default): the
     * process's working directory at the time of pelro_open. */
    const char* side_files;
    /* Optional: 60 floats used instead of the calibration file (which is then not read). */
    const float* coefficients;
    /* Optional: the text of a "DQ_params.txt", zero-terminated, used instead of the file (which is
     * then not read). */
    const char* dq_params_text;
    /* 0 (default): a target with the DQ filter and no DQ parameters (no file, no text) is refused,
     * since the defaults scale every filtered value by 0. Other values: the defaults are used. */
    int allow_default_dq_params;
} pelro_options;

/* What one transform produced; filled by pelro_transform when a report is asked for. */
typedef struct pelro_frame_report {
    size_t input_valid;      /* input pixels holding a value for the source type: raw and decoded
                                frames a jump code of 0 to 6, range and Z frames a word other than 0 */
    size_t output_valid;     /* output words holding a value: neither 0 (none) nor 65535 */
    size_t output_saturated; /* output words at 65535, the top of the 16-bit word */
    int empty;               /* 1: the input has valid pixels and every output word is 0, or
                                every one is 65535 (a wrong calibration or unit, DQ parameters that
                                keep no pixel, a wrong source type); 0 otherwise */
} pelro_frame_report;

/*
 * Result codes added for this interface, after those of PELROFormatTransformer.h (which its two
 * exports alone use, and never return these).
 */
enum PelroPipelineResult {
    /* pelro_open: a side file, or the coefficients or DQ text given instead, holds something the
       pipeline would not use as written: a calibration shorter than 60 floats, a DQ value that is
       no number, lies outside what the filter can use or wraps to 16 bits, a DQ target without DQ
       parameters. The message says which, as "file:line: what is wrong". */
    etInvalidSideFile = 6,
    /* pelro_open, pelro_transform: the pipeline, or the OpenCL runtime of the process, belongs to
       the process that forked this one. Nothing was done. */
    etWrongProcess = 7
};

/*
 * The defaults: width and height 0 (to be set), target PELRO_TARGET_Z_DQ, side files from the
 * working directory, no coefficients or DQ text given, default DQ parameters refused. Never fails.
 */
PELRO_API(pelro_options) pelro_default_options(void);

/*
 * Opens a pipeline: reads and checks the side files, finds the device, builds (or shares) the
 * program, creates the queue, buffers and tables, and runs each kernel once so that the first frame
 * costs no more than any other. Blocks until done (up to about a second and a half with an empty
 * kernel cache, a tenth of that with a filled one).
 *
 * options   read only, not kept (see pelro_options).
 * pipeline  receives the new pipeline, which the caller owns and releases with pelro_close; set to
 *           NULL on every failure.
 * message   optional (NULL, or message_size 0): receives a zero-terminated message of at most
 *           message_size bytes, cut if longer; the empty text on success, otherwise what is wrong,
 *           as "file:line: what is wrong" for the side files.
 *
 * Returns:
 *   etSuccess             *pipeline is open.
 *   etNullArgument        options or pipeline is NULL.
 *   etFailure             an unusable size (a side not above 0, a frame beyond 32 bits of bytes,
 *                         or more host and device memory than the machine can give, about 30
 *                         bytes per pixel); no usable OpenCL device (the message gives the
 *                         runtime's reason); a device call that failed; out of memory.
 *   etUnsupportedTarget   the target type produces no frame from any source (2, 3, 7, 8, unknown).
 *   etFileNotFound        the calibration file of the target type is missing or no regular file
 *                         (and no coefficients were given).
 *   etInvalidSideFile     see above.
 *   etWrongProcess        the OpenCL runtime was used by the process that forked this one.
 * Warnings about the side files (a key the filter does not know) go to the log only.
 */
PELRO_API(int)
pelro_open(const pelro_options* options, pelro_pipeline** pipeline, char* message,
           size_t message_size);

/*
 * Turns one input frame into one output frame, both width x height unsigned 16-bit words,
 * row-major, of the size the pipeline was opened with. The input is only read; the output is
 * written in full on etSuccess and may hold anything after a failure. Neither is read or written
 * once the call has returned, so the caller may free or reuse them at once; a CPU device reads and
 * writes frames that begin at its base address alignment (a page start meets it) in place, and
 * frames at a heap allocation's alignment (16 bytes) too where it takes such memory as it is, as
 * PoCL's does (asked once per pipeline); the library remembers their addresses, never their
 * contents, to do so again. Other frames are copied on the host through frames of the pipeline's
 * own (two frames more memory).
 *
 * report  optional (NULL: nothing is counted): filled on etSuccess, zeroed on every failure.
 *
 * Returns:
 *   etSuccess             the output holds the frame (check report->empty for a frame without a
 *                         value where the input had some).
 *   etNullArgument        pipeline, input or output is NULL.
 *   etFailure             the source type is not one of 0, 1, 4, 5, 6; a device call failed (its
 *                         error line is logged; the pipeline stays usable).
 *   etUnsupportedTarget   the pipeline's target is not made from this source type.
 *   etWrongProcess        the pipeline was opened by another process (this is a forked child).
 * Calls on one pipeline from several threads are serialised; see the top of this header.
 */
PELRO_API(int)
pelro_transform(pelro_pipeline* pipeline, int source_type, const uint16_t* input, uint16_t* output,
                pelro_frame_report* report);

/*
 * Releases a pipeline and everything it owns; NULL is ignored. Must not overlap another call on
 * the same pipeline; the pipeline must not be used afterwards. In a forked child it frees the
 * pipeline's host memory only and leaves the parent's runtime objects untouched.
 */
PELRO_API(void) pelro_close(pelro_pipeline* pipeline);

/* The library's version, "major.minor.patch"; a static string owned by the library. */
PELRO_API(const char*) pelro_version(void);

/* A frame size in pixels. */
typedef struct pelro_frame_size {
    int width, height;
} pelro_frame_size;

/* What pelro_frame_size_check finds. */
enum PelroFrameSizeCheck {
    PELRO_SIZE_LOOKS_RIGHT = 0, /* the words look like frames of this size */
    PELRO_SIZE_LOOKS_WRONG = 1, /* the projector columns break where a wrong width joins rows */
    PELRO_SIZE_CANNOT_TELL = 2, /* fewer than 64 valid pixels, a source type without columns
                                   (range, Z), or fewer words than one frame */
    PELRO_SIZE_BAD_ARGUMENT = 3 /* words NULL, a side below 1, or fitting NULL with capacity */
};

/*
 * The frame-size check of pelro-transform, for hosts that read recordings: whether `count`
 * little-endian 16-bit words are frames of width x height words of `source_type` (4 or 5 raw
 * camera words, 6 decoded words), judged on the first frame by how smoothly the projector column
 * runs along and across its rows; and, when they look wrong, the common camera sizes (and the size
 * given with a side doubled or halved, up to twice) whose whole frames fill `count` words exactly
 * and look right. It never touches the OpenCL runtime: any process may call it, a forked child
 * included, and calls may overlap.
 *
 * words          read only, not kept: `count` words (a memory-mapped file will do; only the first
 *                frame of each size tried is read).
 * fitting        optional (NULL when capacity is 0): receives up to `capacity` of the sizes that
 *                fit and look right, in the order of the common sizes; written only for
 *                PELRO_SIZE_LOOKS_WRONG.
 * fitting_count  optional (NULL): receives how many sizes fit and look right in all, which may
 *                exceed capacity; 0 unless the result is PELRO_SIZE_LOOKS_WRONG.
 *
 * Returns a PelroFrameSizeCheck value (not a result code).
 */
PELRO_API(int)
pelro_frame_size_check(const uint16_t* words, size_t count, int width, int height, int source_type,
                       pelro_frame_size* fitting, size_t capacity, size_t* fitting_count);

#ifdef __cplusplus
}
#endif

#endif /* PELRO_H */
