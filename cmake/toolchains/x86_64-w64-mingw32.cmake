# Cross-build for 64-bit Windows with mingw-w64. The -posix compilers are required: GoogleTest does
# not build with the win32 thread model. Everything is linked statically so that the DLL and the
# test programs import only system DLLs and OpenCL.dll.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(PELRO_MINGW_TRIPLE x86_64-w64-mingw32)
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

# Test programs run under wine (64-bit wine is installed here); see scripts/wine-run.sh.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
    get_filename_component(CMAKE_CROSSCOMPILING_EMULATOR
                           ${CMAKE_CURRENT_LIST_DIR}/../../scripts/wine-run.sh ABSOLUTE)
endif()
