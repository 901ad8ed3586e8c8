/*
 * A host program as a camera integrator writes one: it includes only the installed header, links
 * the installed library, and runs one raw frame through the decode route, which needs no
 * calibration file. Exits 0 when every pixel's decoded column word is 64 x the projector column the
 * frame encodes.
 */
#include <stdio.h>

#include "PELROFormatTransformer.h"

enum { kWidth = 8, kHeight = 4, kPixels = kWidth * kHeight };

/* The raw camera word: the column as a 9-bit reflected Gray code with its most significant bit at
 * bit 0, the jump code from bit 10. */
static unsigned short raw_word(unsigned column, unsigned jump) {
    const unsigned gray = column ^ (column >> 1);
    unsigned word = jump << 10;
    for (unsigned bit = 0; bit < 9; ++bit) {
        word |= ((gray >> (8 - bit)) & 1u) << bit;
    }
    return (unsigned short)word;
}

static unsigned column_of(int pixel) {
    return (unsigned)(pixel * 37 + 5) % 512u;
}

int main(void) {
    unsigned short input[kPixels];
    unsigned short output[kPixels];
    for (int i = 0; i < kPixels; ++i) {
        input[i] = raw_word(column_of(i), (unsigned)i % 8u);
        output[i] = 0xffff;
    }
    int result = PELROTransfromInit(kWidth, kHeight, PELRO_TARGET_COLUMN);
    if (result != etSuccess) {
        fprintf(stderr, "PELROTransfromInit returned %d\n", result);
        return 1;
    }
    result = PELROTransfrom(PELRO_SOURCE_RAW, PELRO_TARGET_COLUMN, kWidth, kHeight, input, output);
    if (result != etSuccess) {
        fprintf(stderr, "PELROTransfrom returned %d\n", result);
        return 1;
    }
    for (int i = 0; i < kPixels; ++i) {
        if (output[i] != 64u * column_of(i)) {
            fprintf(stderr, "pixel %d: column word %u, expected %u\n", i, output[i],
                    64u * column_of(i));
            return 1;
        }
    }
    printf("one %d x %d frame decoded\n", kWidth, kHeight);
    return 0;
}
