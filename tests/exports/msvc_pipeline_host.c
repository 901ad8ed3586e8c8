/*
 * A host of the pipeline library as an MSVC-built program sees it: compiled for MSVC's ABI (on
 * 32-bit x86 with stdcall as the default convention, so that only the header's __cdecl makes the
 * calls match the DLL) and linked against the import library with an MSVC-style linker.
 */
#include "pelro.h"

int __cdecl host_entry(void) {
    static unsigned short input[64 * 8], output[64 * 8];
    pelro_options options = pelro_default_options();
    pelro_pipeline* pipeline = 0;
    char message[256];
    int result;
    options.width = 64;
    options.height = 8;
    options.target = PELRO_TARGET_COLUMN;
    result = pelro_open(&options, &pipeline, message, sizeof(message));
    if (result != etSuccess)
        return result;
    result = pelro_transform(pipeline, PELRO_SOURCE_RAW, input, output, 0);
    pelro_close(pipeline);
    return result + (pelro_version()[0] == 0);
}
