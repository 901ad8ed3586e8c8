/*
 * pelro_writers: the result files of pelro-transform as bytes, for programs that make the same
 * results themselves (the Python package's pelro.batch). A depth frame becomes the tool's PNG (its
 * text chunks, its compression) and its points the tool's PLY or PCD cloud, made by the tool's own
 * writers and back-projection: the bytes are those `pelro-transform --out F.png --cloud C.ply`
 * writes for the same frame, target, side files, unit and --png-compression. Result frames are
 * compared with their truth by the tool's own --compare: the same counts, errors and summary line.
 *
 * Failures: every function that can fail returns PELRO_WRITERS_OK (0) or one of the codes below,
 * and then writes a zero-terminated message into `message` (when it is not NULL and
 * `message_size` is above 0; cut short to fit), leaves the buffer (*bytes, *text) NULL and *size
 * 0 and leaves the caller's comparison as it was. Nothing here ends the process or lets an
 * exception out.
 *
 * Ownership: on success *bytes is a buffer of *size bytes made by the library, followed by a zero
 * that *size leaves out; the caller owns it and releases it with pelro_writers_free. Comparisons
 * and figures are the caller's structs, filled in place. The library keeps no pointer into the
 * caller's words, strings or structs.
 *
 * Threads: the functions keep no state; any number of threads may call them at once (on
 * different comparisons).
 *
 * Target codes are those of PELROFormatTransformer.h (PELRO_TARGET_*). C99; no C++ type crosses
 * this interface. Built with the tools, on Linux.
 */
#ifndef PELRO_WRITERS_H
#define PELRO_WRITERS_H

#include <stddef.h>
#include <stdint.h>

#if defined(PELRO_WRITERS_BUILDING)
#define PELRO_WRITERS_API __attribute__((visibility("default")))
#else
#define PELRO_WRITERS_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum pelro_writers_result {
    PELRO_WRITERS_OK = 0,
    /* A null pointer, an empty frame size, an unknown target or cloud format, a compression
     * level outside the range, a unit not above 0. */
    PELRO_WRITERS_BAD_ARGUMENT = 1,
    /* The calibration file of the target cannot be read from the side-file folder. */
    PELRO_WRITERS_NO_CALIBRATION = 2,
    /* Memory ran out, or the encoder failed otherwise. */
    PELRO_WRITERS_FAILED = 3
};

/* The formats of a cloud: binary PLY of the valid points; binary PCD, organised, NaN where a
 * pixel has no point. */
enum pelro_writers_cloud_format { PELRO_WRITERS_PLY = 0, PELRO_WRITERS_PCD = 1 };

/* The zlib levels of PNG files: the lowest (stored), the highest (smallest) and pelro-transform's
 * default, as --png-compression takes them. Any pointer may be NULL. Cannot fail. */
PELRO_WRITERS_API void pelro_writers_png_compression(int* lowest, int* highest, int* default_level);

/*
 * The PNG pelro-transform writes for a result frame of `target`: `words` holds width x height
 * result words, row-major; `unit_mm` the millimetres per count of range and Z words (the tool's
 * --unit, 0.1 by default); `compression` a level of pelro_writers_png_compression.
 */
PELRO_WRITERS_API int pelro_writers_depth_png(const uint16_t* words, int width, int height,
                                              int target, double unit_mm, int compression,
                                              unsigned char** bytes, size_t* size, char* message,
                                              size_t message_size);

/*
 * The cloud pelro-transform writes for a result frame of a range or Z `target`, from the
 * calibration that target reads in the folder `side_files` (UTF-8; read at every call), in
 * `format` (enum pelro_writers_cloud_format).
 */
PELRO_WRITERS_API int pelro_writers_cloud(int format, const uint16_t* words, int width, int height,
                                          int target, const char* side_files, double unit_mm,
                                          unsigned char** bytes, size_t* size, char* message,
                                          size_t message_size);

/*
 * A comparison of result frames with their truth, as pelro-transform --compare makes it: over the
 * pixels where the truth has a value (not 0), how many the result keeps, and the error of those
 * it keeps. A word of 65535 says only "this far or farther": saturated and clipped pixels are
 * counted apart and left out of the error. All zero is the comparison of no pixels. Comparisons
 * add up (frames, or the partial comparisons of several processes) before the error is taken, so
 * the error of several is that of all their pixels; its fields are plain data that may be stored
 * and sent elsewhere.
 */
typedef struct pelro_writers_comparison {
    uint64_t truth_pixels; /* pixels where the truth has a value */
    uint64_t kept;         /* of those, where the result has one too */
    uint64_t invented;     /* values where the truth has none */
    uint64_t saturated;    /* kept, result 65535 where the truth is below it */
    uint64_t clipped;      /* kept, truth 65535 */
    uint64_t measured;     /* kept, neither saturated nor clipped: the error is taken over these */
    double worst;          /* largest |result - truth| of the measured pixels, in counts */
    double sum;            /* sum of (result - truth) over them, in counts */
    double sum_of_squares; /* sum of (result - truth)^2 over them, in counts^2 */
} pelro_writers_comparison;

/* The errors of a comparison in millimetres and its share of kept pixels; 0 where it measured
 * no pixel (or has no truth pixel, for kept_percent). */
typedef struct pelro_writers_figures {
    double rms_mm;       /* rms error of the measured pixels */
    double worst_mm;     /* largest error */
    double mean_mm;      /* mean signed error (result - truth) */
    double kept_percent; /* kept / truth_pixels, % */
} pelro_writers_figures;

/*
 * Adds `count` pixels to `comparison`: `result[i]` a result word, `truth[i]` the true word of the
 * same pixel. Refused (BAD_ARGUMENT) when `comparison` is NULL, or `result` or `truth` is NULL
 * and `count` is above 0.
 */
PELRO_WRITERS_API int pelro_writers_compare(const uint16_t* result, const uint16_t* truth,
                                            size_t count, pelro_writers_comparison* comparison,
                                            char* message, size_t message_size);

/* Adds the pixels of `other` to `comparison`. Refused (BAD_ARGUMENT) when either is NULL. */
PELRO_WRITERS_API int pelro_writers_comparison_add(pelro_writers_comparison* comparison,
                                                   const pelro_writers_comparison* other,
                                                   char* message, size_t message_size);

/* The figures of `comparison` with `unit_mm` millimetres per count, into `figures`. Refused
 * (BAD_ARGUMENT) when a pointer is NULL or the unit is not above 0. */
PELRO_WRITERS_API int pelro_writers_comparison_figures(const pelro_writers_comparison* comparison,
                                                       double unit_mm,
                                                       pelro_writers_figures* figures,
                                                       char* message, size_t message_size);

/* The line pelro-transform prints after "compared with TRUTH: " for `comparison`, errors in
 * millimetres (`unit_mm` per count), as UTF-8 bytes (zero-terminated, see Ownership). Refused
 * (BAD_ARGUMENT) when a pointer is NULL or the unit is not above 0. */
PELRO_WRITERS_API int pelro_writers_comparison_summary(const pelro_writers_comparison* comparison,
                                                       double unit_mm, unsigned char** text,
                                                       size_t* size, char* message,
                                                       size_t message_size);

/* Releases a buffer of pelro_writers_depth_png, pelro_writers_cloud or
 * pelro_writers_comparison_summary; NULL does nothing. */
PELRO_WRITERS_API void pelro_writers_free(unsigned char* bytes);

#ifdef __cplusplus
}
#endif

#endif /* PELRO_WRITERS_H */
