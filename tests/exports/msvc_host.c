/*
 * A host as an MSVC-built program sees the library: compiled for MSVC's ABI (on 32-bit x86 with
 * stdcall as the default convention, as MSVC's /Gz sets it, so that only the header's __cdecl makes
 * the calls match the DLL) and linked against the import library with an MSVC-style linker.
 */
#include "PELROFormatTransformer.h"

int __cdecl host_entry(void) {
    static unsigned short input[64 * 8], output[64 * 8];
    if (PELROTransfromInit(64, 8, PELRO_TARGET_COLUMN) != etSuccess)
        return 1;
    return PELROTransfrom(PELRO_SOURCE_RAW, PELRO_TARGET_COLUMN, 64, 8, input, output);
}
