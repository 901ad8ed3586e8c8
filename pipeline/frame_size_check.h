/* Does a recording hold frames of the size it is read with? Raw and decoded camera frames carry the
 * projector column in every valid pixel, and the column runs smoothly along a row and from a row
 * to the next: read with a wrong width, rows are cut and joined in the wrong places, and the column
 * breaks by a large part of its span between pixels that the wrong width makes neighbours.
 *
 * Plain C types, no OpenCL, no logging, no allocation beyond a fixed table on the stack: the tools
 * and the Python module ask the same question of the same function.
 *
 * The test looks at the first frame of `width` x `height` words of the recording. With `span` the
 * stretch between the 2nd and 98th percentile of its valid columns and a break a step of more than
 * a quarter of the span that holds over two pixels on either side (|c1 - c0| and |c2 - c-1| both
 * above it, so that a single mis-decoded pixel is no break), the size is wrong when
 *   - more than a quarter of the rows with a horizontal break candidate hold one (a row of the
 *     frame joins the end of one camera row to the start of the next), or
 *   - more than a quarter of the vertical pixel pairs break, or the column changes from a row to
 *     the next by more than 8 times its mean change along a row plus one stripe (each step
 *     clipped at the break size): a row of the frame is a part of a camera row, its neighbour
 *     below another part.
 * Depth edges of real scenes move the column by far less than a quarter of its span (the whole
 * working range of an ideal pair spans a fifth of it), and occlusion edges run along a few rows or
 * columns only. A frame with fewer than 64 valid pixels, or frames of range or Z words (whose
 * smoothness a flat scene shares at any width), cannot tell.
 */
#ifndef PELRO_FRAME_SIZE_CHECK_H
#define PELRO_FRAME_SIZE_CHECK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What pelro_check_frame_size finds. */
enum PelroFrameSizeVerdict {
    pelroSizeLooksRight = 0, /* the frames look like frames of this size */
    pelroSizeLooksWrong = 1, /* the columns break where a wrong width puts rows together */
    pelroSizeCannotTell = 2, /* too few valid pixels, a source without columns, or no whole frame */
    pelroSizeBadArgument = 3 /* null words, a size below 1 x 1 */
};

struct PelroFrameSize {
    int width;
    int height;
};

/* Judges whether `count` words starting at `words` (little-endian 16-bit words as read from the
 * file, at least the first frame) are frames of `width` x `height` for `source_type`, one of the
 * library's source codes: 4 or 5 raw camera words (Gray-coded column in bits 0..8, jump code in
 * bits 10..12), 6 decoded words (column in bits 0..9, jump code in bits 10..12). Any other source
 * code, or fewer than width x height words, gives pelroSizeCannotTell. Reads width x height words;
 * keeps nothing. */
int pelro_check_frame_size(const uint16_t* words, size_t count, int width, int height,
                           int source_type);

/* The common camera sizes (and the sizes of `width` x `height` with either side doubled or halved,
 * up to twice) whose frames fit `count` words exactly, whole frames only, and that
 * pelro_check_frame_size finds looking right, in order of the table: at most `capacity` of them
 * into `sizes` (which may be null when `capacity` is 0). Returns how many there are in all, which
 * may exceed `capacity`. `count` is the length of the whole recording in words; `words` holds all
 * of them (a memory-mapped file will do: only the first frame of each size is read). */
size_t pelro_plausible_frame_sizes(const uint16_t* words, size_t count, int width, int height,
                                   int source_type, struct PelroFrameSize* sizes, size_t capacity);

#ifdef __cplusplus
}
#endif

#endif
