/*
 * The declaration macro of the project's public C headers.
 *
 *     PELRO_API(int) PELROTransfromInit(int width, int height, int target_type);
 *
 * PELRO_API(type) declares a function that a library of the project exports, with its result type.
 * On Windows it states the calling convention, __cdecl, so that hosts built with another default
 * (MSVC's /Gz or /Gr, say) still call the functions as the DLL defines them, and marks the function
 * dllimport for hosts, or dllexport while the library itself is compiled (its build defines
 * PELRO_BUILDING_LIBRARY; a library built so includes no other library's header of the project).
 * Elsewhere it gives the function default visibility, the one thing the libraries show.
 */
#ifndef PELRO_API_H
#define PELRO_API_H

#if defined(_WIN32)
#if defined(PELRO_BUILDING_LIBRARY)
#define PELRO_API(type) __declspec(dllexport) type __cdecl
#else
#define PELRO_API(type) __declspec(dllimport) type __cdecl
#endif
#elif defined(__GNUC__)
#define PELRO_API(type) __attribute__((visibility("default"))) type
#else
#define PELRO_API(type) type
#endif

#endif /* PELRO_API_H */
