# Common settings for every target of the project: language level, warnings, hidden visibility,
# position-independent code (the subsystem libraries end up in the shared library) and the optional
# sanitizer instrumentation.
# PELRO_SANITIZE: OFF; ON (or address) for AddressSanitizer with UndefinedBehaviorSanitizer; thread
# for ThreadSanitizer, which cannot be combined with AddressSanitizer and gets a build of its own.
set(PELRO_SANITIZE OFF CACHE STRING "Sanitizer instrumentation of every target: OFF, ON/address, thread")
set_property(CACHE PELRO_SANITIZE PROPERTY STRINGS OFF ON address thread)
string(TOLOWER "${PELRO_SANITIZE}" pelro_sanitize_lower)
if(pelro_sanitize_lower STREQUAL "thread")
    set(PELRO_SANITIZER_COMPILE_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
    set(PELRO_SANITIZER_LINK_FLAGS -fsanitize=thread)
    set(PELRO_SANITIZER_RUNTIME libtsan.so)
elseif(PELRO_SANITIZE)
    set(PELRO_SANITIZER_COMPILE_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer
                                      -fno-sanitize-recover=undefined)
    set(PELRO_SANITIZER_LINK_FLAGS -fsanitize=address,undefined)
    set(PELRO_SANITIZER_RUNTIME libasan.so)
endif()

# PELRO_BUILD_FUZZERS: the libFuzzer targets of tests/fuzz, in a build of its own configured with
# clang (CC=clang-14 CXX=clang++-14). Every target of that build is instrumented for coverage, with
# AddressSanitizer and UndefinedBehaviorSanitizer; the sanitizer runtime is the shared one, which
# the shared library links against like the programs do.
option(PELRO_BUILD_FUZZERS "Build the libFuzzer targets (clang only)" OFF)
if(PELRO_BUILD_FUZZERS)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "PELRO_BUILD_FUZZERS needs clang: configure with CC=clang-14 CXX=clang++-14")
    endif()
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-runtime-dir
                    OUTPUT_VARIABLE pelro_sanitizer_runtime_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(PELRO_SANITIZER_COMPILE_FLAGS -fsanitize=fuzzer-no-link,address,undefined
                                      -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    set(PELRO_SANITIZER_LINK_FLAGS -fsanitize=address,undefined -shared-libsan
                                   -Wl,-rpath,${pelro_sanitizer_runtime_dir})
endif()

function(pelro_target_defaults target)
    target_compile_features(${target} PUBLIC cxx_std_17)
    set_target_properties(${target} PROPERTIES
        CXX_EXTENSIONS OFF
        CXX_VISIBILITY_PRESET hidden
        C_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON
        POSITION_INDEPENDENT_CODE ON)
    if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        target_compile_options(${target} PRIVATE -Wall -Wextra)
    endif()
    if(PELRO_SANITIZER_COMPILE_FLAGS)
        target_compile_options(${target} PRIVATE ${PELRO_SANITIZER_COMPILE_FLAGS})
        target_link_options(${target} PRIVATE ${PELRO_SANITIZER_LINK_FLAGS})
    endif()
endfunction()

# A static library of one subsystem.
function(pelro_subsystem target)
    add_library(${target} STATIC ${ARGN})
    pelro_target_defaults(${target})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# pelro_make_import_library(<dll target> <def file>), Windows: replaces the import library that the
# linker wrote for the DLL with one that llvm-dlltool makes from the DLL's .def file, for the same
# architecture. Its short import members link with MSVC-style linkers (also with SafeSEH on, which
# they default to for 32-bit x86) and with mingw's. Reusable for every DLL of the project.
function(pelro_make_import_library target def_file)
    find_program(PELRO_LLVM_DLLTOOL NAMES llvm-dlltool-14 llvm-dlltool REQUIRED)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(machine i386:x86-64)
    else()
        set(machine i386)
    endif()
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${PELRO_LLVM_DLLTOOL} -m ${machine} -d ${def_file}
                -l $<TARGET_LINKER_FILE:${target}>
        COMMENT "Import library of ${target} for MSVC-style and mingw linkers" VERBATIM)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${def_file})
endfunction()

# pelro_export_only(<shared library target> <exports file> <global property>): the library exports
# exactly the functions named in <exports file> (one name a line; a new function is one more line
# there), everything else stays local: through a version script made from it (ELF), or through a
# .def file made from it and the import library of that (Windows). The names go into the global
# property, for the checks of the exports.
function(pelro_export_only target exports_file property)
    get_filename_component(exports_file ${exports_file} ABSOLUTE)
    file(STRINGS ${exports_file} exports REGEX "^[A-Za-z_][A-Za-z0-9_]*$")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${exports_file})
    set_property(GLOBAL PROPERTY ${property} ${exports})
    if(WIN32)
        list(JOIN exports "\n" def_lines)
        set(def_file ${CMAKE_CURRENT_BINARY_DIR}/${target}.def)
        file(GENERATE OUTPUT ${def_file} CONTENT
             "; The library's only exports, under their plain names.\nLIBRARY ${target}.dll\nEXPORTS\n${def_lines}\n")
        target_sources(${target} PRIVATE ${def_file})
        pelro_make_import_library(${target} ${def_file})
    else()
        list(JOIN exports ";\n    " map_lines)
        set(map_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_exports.map)
        file(GENERATE OUTPUT ${map_file} CONTENT
             "/* The library's only exports; everything else stays local. */\n{\n  global:\n    ${map_lines};\n  local:\n    *;\n};\n")
        target_link_options(${target} PRIVATE -Wl,--version-script=${map_file} -Wl,--no-undefined)
        set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map_file})
    endif()
endfunction()
