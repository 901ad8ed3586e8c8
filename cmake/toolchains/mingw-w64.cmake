# Cross-build for Windows with mingw-w64, for the architecture given as PELRO_MINGW_ARCH:
#   x86_64  64-bit; the test programs run under wine (scripts/wine-run.sh).
#   i686    32-bit; compiled and linked only: running 32-bit programs needs a 32-bit wine, which
#           this machine does not have, so no emulator is set and the test programs are not
#           registered. Where one exists, pass
#           -DCMAKE_CROSSCOMPILING_EMULATOR=<checkout>/scripts/wine-run.sh.
# The -posix compilers are required: GoogleTest does not build with the win32 thread model.
# Everything is linked statically so that the DLL and the test programs import only system DLLs
# and OpenCL.dll.

# CMake reads this file again for every check it compiles; hand the parameter on to those runs.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PELRO_MINGW_ARCH)

if(PELRO_MINGW_ARCH STREQUAL "x86_64")
    set(CMAKE_SYSTEM_PROCESSOR x86_64)
elseif(PELRO_MINGW_ARCH STREQUAL "i686")
    set(CMAKE_SYSTEM_PROCESSOR x86)
else()
    message(FATAL_ERROR "Set PELRO_MINGW_ARCH to x86_64 or i686 (it is '${PELRO_MINGW_ARCH}')")
endif()

set(CMAKE_SYSTEM_NAME Windows)
set(PELRO_MINGW_TRIPLE ${PELRO_MINGW_ARCH}-w64-mingw32)
set(CMAKE_C_COMPILER ${PELRO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PELRO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PELRO_MINGW_TRIPLE}-windres)
set(CMAKE_DLLTOOL ${PELRO_MINGW_TRIPLE}-dlltool)
set(CMAKE_FIND_ROOT_PATH /usr/${PELRO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# 64-bit test programs run under wine, which is installed here.
if(PELRO_MINGW_ARCH STREQUAL "x86_64" AND NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
    get_filename_component(CMAKE_CROSSCOMPILING_EMULATOR
                           ${CMAKE_CURRENT_LIST_DIR}/../../scripts/wine-run.sh ABSOLUTE)
endif()
