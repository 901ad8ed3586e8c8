# Cross-build for 32-bit Windows with mingw-w64. Compile and link only: running 32-bit programs
# needs a 32-bit wine, which this machine does not have, so no CMAKE_CROSSCOMPILING_EMULATOR is set
# and the test programs are built but not registered. Where a 32-bit wine exists, pass
# -DCMAKE_CROSSCOMPILING_EMULATOR=<checkout>/scripts/wine-run.sh to run them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(PELRO_MINGW_TRIPLE i686-w64-mingw32)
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
