/*
 * pelro_writers: the result files of pelro-transform as bytes, for programs that make the same
 * results themselves (the Python package's pelro.batch). A depth frame becomes the tool's PNG (its
 * text chunks, its compression) and its points the tool's PLY or PCD cloud, made by the tool's own
 * writers and back-projection: the bytes are those `pelro-transform --out F.png --cloud C.ply`
 * writes for the same frame, target, side files, unit and --png-compression.
 *
 * Failures: every function that can fail returns PELRO_WRITERS_OK (0) or one of the codes below,
 * and then writes a zero-terminated message into `message` (when it is not NULL and
 * `message_size` is above 0; cut short to fit) and leaves *bytes NULL and *size 0. Nothing here
 * ends the process or lets an exception out.
 *
 * Ownership: on success *bytes is a buffer of *size bytes made by the library; the caller owns it
 * and releases it with pelro_writers_free. The library keeps no pointer into the caller's words
 * or strings.
 *
 * Threads: the functions keep no state; any number of threads may call them at once.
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

/* Releases a buffer of pelro_writers_depth_png or pelro_writers_cloud; NULL does nothing. */
PELRO_WRITERS_API void pelro_writers_free(unsigned char* bytes);

#ifdef __cplusplus
}
#endif

#endif /* PELRO_WRITERS_H */
