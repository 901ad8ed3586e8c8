# Uses the installed tree as its users do, run as `cmake -DCHECK=<check> ... -P <this file>`:
#   cmake-package  builds the host program consumer.c as the separate CMake project in this folder,
#                  find_package with CMAKE_PREFIX_PATH, and runs it on one frame
#   pkg-config     the same with one compiler call with the flags of `pkg-config --cflags --libs`;
#                  the program finds the library by the run-time path those flags give
#   tools          the installed pelro-synth and pelro-transform turn the sample scene into a depth
#                  image and a cloud, finding the installed library without LD_LIBRARY_PATH
#   readme-cmake-package, readme-pkg-config  the C example of the README's "Several pipelines"
#                  (README=<path>), built against the installed library pelro through its CMake
#                  package or pkg-config, runs two cameras at once on two scenes that the
#                  installed pelro-synth renders
# Common arguments: BUILD_DIR (the library's build tree), WORK_DIR (emptied first), LIBDIR (the
# library folder under the prefix); for the host program C_COMPILER and C_FLAGS (the build's own
# instrumentation, e.g. the sanitizers, which a host of an instrumented library must share), for
# cmake-package also GENERATOR.
cmake_minimum_required(VERSION 3.20)

# Runs a step; its output goes to the test's log, a failure ends the check.
macro(run)
    execute_process(COMMAND ${ARGN} COMMAND_ERROR_IS_FATAL ANY)
endmacro()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/run)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
separate_arguments(c_flags UNIX_COMMAND "${C_FLAGS}")
# Nothing from the build's environment may point at a library.
set(clean_env ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH PELRO_REGISTRY_STORE=${WORK_DIR}/registry)

if(CHECK STREQUAL "tools")
    # Hosts bind to the major version: the .so.1 name is the library's SONAME and leads to the
    # fully versioned file.
    set(library ${prefix}/${LIBDIR}/libPELROFormatTransformer)
    file(READ_SYMLINK ${library}.so.1 soname_target)
    if(NOT soname_target STREQUAL "libPELROFormatTransformer.so.${VERSION}")
        message(FATAL_ERROR "${library}.so.1 leads to '${soname_target}', not the full version")
    endif()
    set(scene ${WORK_DIR}/scene)
    run(${clean_env} ${prefix}/bin/pelro-synth --scene sphere --out ${scene} --quiet)
    execute_process(COMMAND ${clean_env} ${prefix}/bin/pelro-transform ${scene}/frame.raw
                            --side-files ${scene} --target z-dq --out ${WORK_DIR}/depth.png
                            --cloud ${WORK_DIR}/cloud.ply --intrinsics ${WORK_DIR}/camera.json
                            --compare ${scene}/truth_z.raw
                    WORKING_DIRECTORY ${WORK_DIR}/run RESULT_VARIABLE result OUTPUT_VARIABLE output
                    ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "the installed pelro-transform failed (${result}): ${output}${errors}")
    endif()
    foreach(written depth.png cloud.ply camera.json)
        if(NOT EXISTS ${WORK_DIR}/${written})
            message(FATAL_ERROR "the installed pelro-transform wrote no ${written}: ${output}")
        endif()
    endforeach()
    message(STATUS "${output}")
    return()
endif()

if(CHECK MATCHES "^readme-")
    # The README's text itself: the first C block after the heading.
    file(READ ${README} readme)
    string(FIND "${readme}" "\n## Several pipelines\n" section)
    string(SUBSTRING "${readme}" ${section} -1 readme)
    string(FIND "${readme}" "```c\n" start)
    math(EXPR start "${start} + 5")
    string(SUBSTRING "${readme}" ${start} -1 readme)
    string(FIND "${readme}" "```" end)
    if(section EQUAL -1 OR end EQUAL -1)
        message(FATAL_ERROR "no C example in the section \"Several pipelines\" of ${README}")
    endif()
    string(SUBSTRING "${readme}" 0 ${end} example)
    set(source ${WORK_DIR}/two_cameras.c)
    file(WRITE ${source} "${example}")
    foreach(camera cam0 cam1)
        set(scene sphere)
        if(camera STREQUAL "cam1")
            set(scene steps)
        endif()
        run(${clean_env} ${prefix}/bin/pelro-synth --scene ${scene} --out ${WORK_DIR}/run/${camera}
            --quiet)
    endforeach()
    if(CHECK STREQUAL "readme-cmake-package")
        run(${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/pipelines -B ${WORK_DIR}/build
            -G ${GENERATOR} -DCMAKE_C_COMPILER=${C_COMPILER} "-DCMAKE_C_FLAGS=${C_FLAGS}"
            -DCMAKE_PREFIX_PATH=${prefix} -DEXAMPLE=${source})
        run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
        set(example_program ${WORK_DIR}/build/two_cameras)
    else()
        find_program(PKG_CONFIG pkg-config REQUIRED)
        execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig
                                ${PKG_CONFIG} --cflags --libs pelro
                        RESULT_VARIABLE result OUTPUT_VARIABLE flags ERROR_VARIABLE errors
                        OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "pkg-config does not know pelro: ${errors}")
        endif()
        separate_arguments(flags UNIX_COMMAND "${flags}")
        set(example_program ${WORK_DIR}/two_cameras)
        run(${C_COMPILER} ${c_flags} ${source} -pthread ${flags} -o ${example_program})
    endif()
    if(C_FLAGS MATCHES "sanitize=address")
        # As in the threading tests: LLVM inside the OpenCL runtime gives a thread that builds a
        # program an alternate signal stack of its own, which AddressSanitizer would try to unmap
        # when the thread ends.
        set(ENV{ASAN_OPTIONS} "$ENV{ASAN_OPTIONS}:use_sigaltstack=0")
    endif()
    execute_process(COMMAND ${clean_env} ${example_program} cam0 cam1
                    WORKING_DIRECTORY ${WORK_DIR}/run RESULT_VARIABLE result OUTPUT_VARIABLE output
                    ERROR_VARIABLE errors)
    message(STATUS "${output}${errors}")
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "the README's example failed (${result}): ${output}${errors}")
    endif()
    # Each camera's scene fills most of the frame.
    foreach(camera cam0 cam1)
        if(NOT output MATCHES "${camera}/frame.raw: ([0-9]+) of 307200 pixels hold a depth")
            message(FATAL_ERROR "no line of ${camera} in: ${output}")
        endif()
        if(CMAKE_MATCH_1 LESS 150000)
            message(FATAL_ERROR "${camera}: only ${CMAKE_MATCH_1} pixels hold a depth: ${output}")
        endif()
    endforeach()
    return()
endif()

if(CHECK STREQUAL "cmake-package")
    run(${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
        -DCMAKE_C_COMPILER=${C_COMPILER} "-DCMAKE_C_FLAGS=${C_FLAGS}"
        -DCMAKE_PREFIX_PATH=${prefix})
    run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
    set(consumer ${WORK_DIR}/build/consumer)
elseif(CHECK STREQUAL "pkg-config")
    find_program(PKG_CONFIG pkg-config REQUIRED)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig
                            ${PKG_CONFIG} --cflags --libs PELROFormatTransformer
                    RESULT_VARIABLE result OUTPUT_VARIABLE flags ERROR_VARIABLE errors
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "pkg-config does not know PELROFormatTransformer: ${errors}")
    endif()
    message(STATUS "pkg-config --cflags --libs PELROFormatTransformer: ${flags}")
    separate_arguments(flags UNIX_COMMAND "${flags}")
    set(consumer ${WORK_DIR}/consumer)
    run(${C_COMPILER} ${c_flags} ${CMAKE_CURRENT_LIST_DIR}/consumer.c ${flags} -o ${consumer})
else()
    message(FATAL_ERROR "unknown CHECK '${CHECK}'")
endif()

# In an empty working directory, with a registry store of its own that names no logging set-up.
execute_process(COMMAND ${clean_env} ${consumer}
                WORKING_DIRECTORY ${WORK_DIR}/run RESULT_VARIABLE result OUTPUT_VARIABLE output
                ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the consumer failed (${result}): ${output}${errors}")
endif()
message(STATUS "${output}")
