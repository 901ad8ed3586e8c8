/*
 * PELROFormatTransformer: raw structured-light frames to depth images.
 *
 * A host calls PELROTransfromInit once with the frame size and the target type, then
 * PELROTransfrom for every frame. Frames are width x height unsigned 16-bit words, row-major.
 * The library reads its side files ("Rcoef.bin" or "Zcoef.bin", "DQ_params.txt") from the process's
 * working directory.
 *
 * Threads: the two functions drive one pipeline of the process. Any number of threads may call
 * them: every call holds one process-wide lock for its whole length (the first, lazy
 * initialisation included), so calls are serialised and a transform never meets a half-made
 * pipeline. A host with several cameras, folders or threads that should run at the same time uses
 * pelro.h, whose pipelines are objects with a lock each.
 *
 * Processes: in a child forked after its parent called the library, both functions return
 * etFailure at once, with a level-3 log line (the OpenCL runtime's worker threads do not exist in
 * the child); initialise in the child before the parent uses the library, or spawn the child.
 */
#ifndef PELRO_FORMAT_TRANSFORMER_H
#define PELRO_FORMAT_TRANSFORMER_H

/* PELRO_API(type): the exported function's declaration, with __cdecl on Windows (pelro_api.h). */
#include "pelro_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of both functions. */
enum PelroResult {
    etSuccess = 0,           /* done; after PELROTransfrom the output frame holds the result */
    etNullArgument = 1,      /* the input or the output frame pointer is null */
    etFailure = 2,           /* bad size or source type, or the device pipeline failed */
    etUnsupportedTarget = 3, /* the target type is not produced from this source type */
    etFileNotFound = 4,      /* the coefficient file of the target type cannot be opened */
    etTargetTypeEconsist = 5 /* the target type differs from the one of the initialisation */
};

/* Source types: what the input frame of PELROTransfrom holds. */
enum PelroSourceType {
    PELRO_SOURCE_RANGE = 0, /* range or Z image (0 = no value); 1 is handled alike */
    PELRO_SOURCE_RANGE_ALT = 1,
    PELRO_SOURCE_RAW = 4, /* raw camera frame: Gray-coded column, jump code from bit 10; 5 alike */
    PELRO_SOURCE_RAW_ALT = 5,
    PELRO_SOURCE_DECODED = 6 /* column in bits 0..9, jump code in bits 10..12 */
};

/* Target types: what the output frame holds, and which coefficient file the initialisation reads.
 */
enum PelroTargetType {
    PELRO_TARGET_RANGE = 0, /* range, unfiltered ("Rcoef.bin") */
    PELRO_TARGET_Z = 1,     /* Z, unfiltered ("Zcoef.bin") */
    PELRO_TARGET_RANGE_NONE =
        2,                     /* reads "Rcoef.bin"; every transform returns etUnsupportedTarget */
    PELRO_TARGET_Z_NONE = 3,   /* reads "Zcoef.bin"; every transform returns etUnsupportedTarget */
    PELRO_TARGET_COLUMN = 4,   /* decoded column word (64 x column); reads no coefficient file */
    PELRO_TARGET_RANGE_DQ = 5, /* range after the DQ filter ("Rcoef.bin") */
    PELRO_TARGET_Z_DQ = 6,     /* Z after the DQ filter ("Zcoef.bin") */
    PELRO_TARGET_RANGE_NONE2 = 7, /* like 2 */
    PELRO_TARGET_Z_NONE2 = 8      /* like 3 */
};

/*
 * Builds the device pipeline for frames of width x height and the given target type. May be called
 * again to change the size or the target type. Returns etSuccess, etFailure (also for a
 * calibration file shorter than its 60 floats, and a size whose pipeline the machine's memory
 * cannot hold) or etFileNotFound.
 */
PELRO_API(int) PELROTransfromInit(int width, int height, int target_type);

/*
 * Turns one input frame into one output frame. The target type and size must be those of the
 * initialisation (a first call without PELROTransfromInit initialises with its own). Returns one of
 * the result codes; the output frame is written in full on etSuccess.
 */
PELRO_API(int)
PELROTransfrom(int source_type, int target_type, int width, int height, const unsigned short* input,
               unsigned short* output);

#ifdef __cplusplus
}
#endif

#endif /* PELRO_FORMAT_TRANSFORMER_H */
