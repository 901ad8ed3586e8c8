# Checks of the built library's binary interface, run as `cmake -DCHECK=<check> ... -P <this file>`:
#   pe-exports  TOOL=<objdump> BINARY=<dll>  exactly the entry points, by plain name (the two
#               exports, or the names of ENTRY_POINTS=<names> for another library)
#   pe-imports  TOOL=<objdump> BINARY=<exe or dll> [REQUIRED_FUNCTIONS=<names>]  only system DLLs
#               and OpenCL.dll, which it must import, by the plain names of its functions; and
#               every function of REQUIRED_FUNCTIONS among the imports
#   elf-exports TOOL=<nm> BINARY=<so>        exactly the entry points as defined dynamic symbols
#   install     BUILD_DIR=<dir> INSTALL_DIR=<dir> EXPECTED=<relative paths>  the install tree
#   msvc-host   TOOL=<lld-link> COMPILER=<clang> POINTER_SIZE=<4|8> SOURCE=<c file>
#               INCLUDE_DIR=<dir> LIBRARY=<import library> WORK_DIR=<dir>  a host compiled for
#               MSVC's ABI links against the import library (32-bit x86: with /safeseh)
cmake_minimum_required(VERSION 3.20)

if(DEFINED ENTRY_POINTS)
    set(entry_points ${ENTRY_POINTS})
else()
    set(entry_points PELROTransfrom PELROTransfromInit)
endif()
# DLLs that every Windows installation has. Anything else (libstdc++-6.dll, libgcc_s_*.dll,
# libwinpthread-1.dll, ...) would have to be shipped next to the library; it is linked statically.
set(system_dlls advapi32.dll kernel32.dll msvcrt.dll ntdll.dll ole32.dll shell32.dll user32.dll)

# Runs a tool and leaves its standard output in `output`.
function(run_tool)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE text
                    ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${ARGN} failed (${result}): ${errors}")
    endif()
    set(output "${text}" PARENT_SCOPE)
endfunction()

# The matches of `pattern` in `text`, each with its part matching `prefix` removed. Matched on the
# whole text rather than on a list of lines: objdump's brackets would upset CMake's list splitting.
function(matches_without_prefix result text prefix pattern)
    string(REGEX MATCHALL "${prefix}${pattern}" found "${text}")
    list(TRANSFORM found REPLACE "^${prefix}" "")
    set(${result} "${found}" PARENT_SCOPE)
endfunction()

function(expect_same_set what actual expected)
    list(SORT actual)
    list(SORT expected)
    if(NOT actual STREQUAL expected)
        message(FATAL_ERROR "${what}: found [${actual}], expected [${expected}]")
    endif()
    message(STATUS "${what}: ${actual}")
endfunction()

if(CHECK STREQUAL "pe-exports")
    # The export name table: "[Ordinal/Name Pointer] Table" and one line "\t[   0] Name" per export.
    run_tool(${TOOL} -p ${BINARY})
    string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(\t[^\n]*\n)*" name_table "${output}")
    matches_without_prefix(exports "${name_table}" "\t\\[ *[0-9]+\\] " "[^\n]+")
    expect_same_set("exports of ${BINARY}" "${exports}" "${entry_points}")
elseif(CHECK STREQUAL "pe-imports")
    run_tool(${TOOL} -p ${BINARY})
    matches_without_prefix(imports "${output}" "\tDLL Name: " "[^\n]+")
    list(TRANSFORM imports TOLOWER)
    set(foreign ${imports})
    list(REMOVE_ITEM foreign ${system_dlls} opencl.dll)
    if(foreign)
        message(FATAL_ERROR "${BINARY} imports DLLs that are neither system DLLs nor OpenCL.dll: "
                            "${foreign} (all imports: ${imports})")
    endif()
    if(NOT "opencl.dll" IN_LIST imports)
        message(FATAL_ERROR "${BINARY} does not import OpenCL.dll (all imports: ${imports})")
    endif()
    # OpenCL.dll exports plain names on both architectures; a 32-bit import that kept its stdcall
    # byte count ("clFinish@4") would stop the program from loading.
    string(REGEX MATCH "\tDLL Name: OpenCL\\.dll\n[^\n]*\n(\t[^\n]+\n)*" opencl_block "${output}")
    matches_without_prefix(opencl_imports "${opencl_block}" "\t[0-9a-f]+\t *[0-9]+  " "[^\n]+")
    foreach(function IN LISTS opencl_imports)
        if(NOT function MATCHES "^cl[A-Za-z0-9]+$")
            message(FATAL_ERROR "${BINARY} imports '${function}' from OpenCL.dll: not a plain name")
        endif()
    endforeach()
    # Every imported function: "\t<address>\t <hint>  <name>" below its DLL's name.
    matches_without_prefix(functions "${output}" "\t[0-9a-f]+\t *[0-9]+  " "[^\n]+")
    foreach(function IN LISTS REQUIRED_FUNCTIONS)
        if(NOT function IN_LIST functions)
            message(FATAL_ERROR "${BINARY} does not import ${function}")
        endif()
    endforeach()
    message(STATUS "imports of ${BINARY}: ${imports}; from OpenCL.dll: ${opencl_imports}")
elseif(CHECK STREQUAL "elf-exports")
    # Lines "<address> <type> <name>"; the entry points are code ("T").
    run_tool(${TOOL} -D --defined-only ${BINARY})
    string(REGEX MATCHALL "[^\n]+" symbols "${output}")
    set(exports)
    foreach(symbol IN LISTS symbols)
        if(NOT symbol MATCHES "^[0-9a-f]+ T (.+)$")
            message(FATAL_ERROR "${BINARY} exports something other than code: ${symbol}")
        endif()
        list(APPEND exports "${CMAKE_MATCH_1}")
    endforeach()
    expect_same_set("exports of ${BINARY}" "${exports}" "${entry_points}")
elseif(CHECK STREQUAL "install")
    file(REMOVE_RECURSE ${INSTALL_DIR})
    run_tool(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${INSTALL_DIR})
    file(GLOB_RECURSE installed RELATIVE ${INSTALL_DIR} ${INSTALL_DIR}/*)
    expect_same_set("files installed into ${INSTALL_DIR}" "${installed}" "${EXPECTED}")
elseif(CHECK STREQUAL "msvc-host")
    if(NOT TOOL OR NOT COMPILER)
        message(FATAL_ERROR "lld-link and clang are needed (packages lld-14, clang-14)")
    endif()
    if(POINTER_SIZE EQUAL 8)
        set(triple x86_64-pc-windows-msvc)
        set(machine x64)
        set(safeseh)
        set(convention)
    else()
        set(triple i686-pc-windows-msvc)
        set(machine x86)
        set(safeseh /safeseh)
        # stdcall by default, as MSVC's /Gz: only the header's __cdecl makes the calls match.
        set(convention -mrtd)
    endif()
    file(REMOVE_RECURSE ${WORK_DIR})
    file(MAKE_DIRECTORY ${WORK_DIR})
    # No C runtime: the host's entry point is its own, and the DLL's imports are all it needs.
    run_tool(${COMPILER} --target=${triple} ${convention} -c -O1 -Wall -Werror -I${INCLUDE_DIR}
             ${SOURCE}
             -o ${WORK_DIR}/msvc_host.obj)
    run_tool(${TOOL} /nologo /machine:${machine} ${safeseh} /nodefaultlib /subsystem:console
             /entry:host_entry /out:${WORK_DIR}/msvc_host.exe ${WORK_DIR}/msvc_host.obj ${LIBRARY})
    if(NOT EXISTS ${WORK_DIR}/msvc_host.exe)
        message(FATAL_ERROR "lld-link wrote no program")
    endif()
else()
    message(FATAL_ERROR "unknown CHECK '${CHECK}'")
endif()
