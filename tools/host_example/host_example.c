/*
 * A Windows host of PELROFormatTransformer.dll, written the way a camera application would use it:
 * it loads the DLL at run time, finds the two entry points by name, builds the pipeline for one
 * frame size and target type, and turns raw camera frames into images.
 *
 *     host_example.exe
 *
 * The library reads its side files from the process's working directory. A real host runs where
 * the camera's own "Rcoef.bin", "Zcoef.bin" and "DQ_params.txt" are; this example makes a fresh
 * folder below the temporary folder instead and writes a stand-in Z calibration there, which puts
 * every pixel on a flat wall 1000 units in front of the camera. It then checks what the library
 * returns against what it put into the frame, so it doubles as a test of the installed DLL:
 *   1. the decoded column image (target type 4), which needs no calibration;
 *   2. the Z image (target type 1) after a second initialisation.
 * It prints "host example: every frame as expected" and returns 0 when all is well. (The library
 * logs nothing unless the registry value "ConfigPath" under HKEY_CURRENT_USER\SOFTWARE\Orvex\PELRO
 * names an INI file that turns its logger on.)
 */
#include <windows.h>

#include <stdio.h>

#include "PELROFormatTransformer.h"

/* The entry points' types, as the header declares them. */
typedef int(__cdecl* InitFunction)(int width, int height, int target_type);
typedef int(__cdecl* TransformFunction)(int source_type, int target_type, int width, int height,
                                        const unsigned short* input, unsigned short* output);

enum { kWidth = 64, kHeight = 48, kPixels = kWidth * kHeight };
enum { kCoefficientCount = 60, kWallZ = 1000, kInvalidJump = 7 };

/*
 * The raw word of a pixel that sees projector column `column` (0 to 511) at the sub-position
 * `jump` in fifths of a pixel (0 to 4; 7 marks a pixel without a usable code): the column as a
 * 9-bit reflected Gray code whose most significant bit is bit 0, and the jump code from bit 10 up.
 */
static unsigned short raw_word(int column, int jump) {
    const int gray = column ^ (column >> 1);
    int word = 0;
    int bit;
    for (bit = 0; bit < 9; ++bit)
        if (gray & (1 << (8 - bit)))
            word |= 1 << bit;
    return (unsigned short)(word | (jump << 10));
}

/* The frame this camera sees: columns rising from left to right, the leftmost eight pixel columns
 * in shadow. */
static int column_of(int x) {
    return x * 8;
}
static int jump_of(int x, int y) {
    return x < 8 ? kInvalidJump : (x + y) % 5;
}

/*
 * The stand-in calibration: 60 little-endian floats. With all terms zero but these, the
 * triangulation gives Z = p2 / p8 for every pixel, whatever its column.
 */
static int write_wall_calibration(const char* name) {
    float coef[kCoefficientCount] = {0};
    FILE* file;
    size_t written;
    coef[14] = (float)kWallZ; /* p2 */
    coef[20] = 1.0f;          /* p8 */
    coef[43] = 1.0f;          /* f10: keeps the reprojection's denominator at 1 */
    file = fopen(name, "wb");
    if (file == NULL)
        return 0;
    written = fwrite(coef, sizeof coef[0], kCoefficientCount, file);
    return fclose(file) == 0 && written == kCoefficientCount;
}

/* Makes a fresh folder below the temporary folder and moves into it. */
static int enter_fresh_folder(char* folder, DWORD size) {
    char base[MAX_PATH];
    if (GetTempPathA(MAX_PATH, base) == 0)
        return 0;
    if (snprintf(folder, size, "%spelro-host-example-%lu", base, GetCurrentProcessId()) >=
        (int)size)
        return 0;
    return CreateDirectoryA(folder, NULL) && SetCurrentDirectoryA(folder);
}

/* Counts the pixels of `image` that differ from `expected(x, y)`. */
static int mismatches(const unsigned short* image, int (*expected)(int x, int y),
                      const char* what) {
    int count = 0;
    int x, y;
    for (y = 0; y < kHeight; ++y)
        for (x = 0; x < kWidth; ++x)
            if (image[x + y * kWidth] != expected(x, y)) {
                if (count == 0)
                    fprintf(stderr, "%s at (%d, %d): %u, expected %d\n", what, x, y,
                            image[x + y * kWidth], expected(x, y));
                ++count;
            }
    return count;
}

static int expected_column_word(int x, int y) {
    (void)y;
    return 64 * column_of(x);
}
static int expected_z(int x, int y) {
    return jump_of(x, y) == kInvalidJump ? 0 : kWallZ;
}

/* Tells whether a call gave the result code it should have, and says so when it did not. */
static int gave(int result, int expected, const char* call) {
    if (result != expected)
        fprintf(stderr, "%s returned %d, expected %d\n", call, result, expected);
    return result == expected;
}

/* The host's work, in the working directory that holds the side files: the number of pixels that
 * came out wrong, or -1 when a call failed. */
static int transform_frames(InitFunction init, TransformFunction transform) {
    static unsigned short raw[kPixels], image[kPixels];
    int x, y, wrong;
    for (y = 0; y < kHeight; ++y)
        for (x = 0; x < kWidth; ++x)
            raw[x + y * kWidth] = raw_word(column_of(x), jump_of(x, y));

    /* 1. Decoded columns: 64 x column per pixel, whatever the jump code. */
    if (!gave(init(kWidth, kHeight, PELRO_TARGET_COLUMN), etSuccess,
              "PELROTransfromInit for columns") ||
        !gave(transform(PELRO_SOURCE_RAW, PELRO_TARGET_COLUMN, kWidth, kHeight, raw, image),
              etSuccess, "PELROTransfrom to columns"))
        return -1;
    wrong = mismatches(image, expected_column_word, "column word");

    /* 2. Z: initialising again switches the target type, and from then on a transform must name
     * the new one. The wall everywhere but in the shadow. */
    if (!gave(init(kWidth, kHeight, PELRO_TARGET_Z), etSuccess, "PELROTransfromInit for Z") ||
        !gave(transform(PELRO_SOURCE_RAW, PELRO_TARGET_COLUMN, kWidth, kHeight, raw, image),
              etTargetTypeEconsist, "PELROTransfrom with the old target type") ||
        !gave(transform(PELRO_SOURCE_RAW, PELRO_TARGET_Z, kWidth, kHeight, raw, image), etSuccess,
              "PELROTransfrom to Z"))
        return -1;
    return wrong + mismatches(image, expected_z, "Z");
}

int main(void) {
    char folder[MAX_PATH];
    HMODULE library;
    InitFunction init;
    TransformFunction transform;
    int wrong;

    /* Found beside this program or on the DLL search path. The library keeps its pipeline for the
     * life of the process, so a host loads it once and never unloads it. */
    library = LoadLibraryA("PELROFormatTransformer.dll");
    if (library == NULL) {
        fprintf(stderr, "cannot load PELROFormatTransformer.dll (error %lu)\n", GetLastError());
        return 1;
    }
    /* GetProcAddress returns a generic function pointer; the detour through void (*)(void) tells
     * the compiler that the change of type is meant. */
    init = (InitFunction)(void (*)(void))GetProcAddress(library, "PELROTransfromInit");
    transform = (TransformFunction)(void (*)(void))GetProcAddress(library, "PELROTransfrom");
    if (init == NULL || transform == NULL) {
        fprintf(stderr, "the DLL lacks PELROTransfromInit or PELROTransfrom\n");
        return 1;
    }

    if (!enter_fresh_folder(folder, sizeof folder)) {
        fprintf(stderr, "cannot make a folder below the temporary folder\n");
        return 1;
    }
    printf("side files in %s\n", folder);
    if (write_wall_calibration("Zcoef.bin")) {
        wrong = transform_frames(init, transform);
    } else {
        fprintf(stderr, "cannot write Zcoef.bin\n");
        wrong = -1;
    }
    DeleteFileA("Zcoef.bin");
    SetCurrentDirectoryA("..");
    RemoveDirectoryA(folder);

    if (wrong != 0) {
        if (wrong > 0)
            fprintf(stderr, "%d pixels differ\n", wrong);
        return 1;
    }
    printf("host example: every frame as expected\n");
    return 0;
}
