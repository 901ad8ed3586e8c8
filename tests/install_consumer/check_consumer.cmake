# Builds the host program consumer.c against the installed package and runs it on one frame, run
# as `cmake -DCHECK=<check> ... -P <this file>`:
#   cmake-package  the separate CMake project in this folder, find_package with CMAKE_PREFIX_PATH
#   pkg-config     one compiler call with the flags of `pkg-config --cflags --libs`
# Common arguments: BUILD_DIR (the library's build tree), WORK_DIR (emptied first), C_COMPILER,
# C_FLAGS (the build's own instrumentation, e.g. the sanitizers, which a host of an instrumented
# library must share); for cmake-package also GENERATOR.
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

if(CHECK STREQUAL "cmake-package")
    run(${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
        -DCMAKE_C_COMPILER=${C_COMPILER} "-DCMAKE_C_FLAGS=${C_FLAGS}"
        -DCMAKE_PREFIX_PATH=${prefix})
    run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
    set(consumer ${WORK_DIR}/build/consumer)
    set(library_path "")
elseif(CHECK STREQUAL "pkg-config")
    find_program(PKG_CONFIG pkg-config REQUIRED)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/lib/pkgconfig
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
    set(library_path LD_LIBRARY_PATH=${prefix}/lib)
else()
    message(FATAL_ERROR "unknown CHECK '${CHECK}'")
endif()

# In an empty working directory, with a registry store of its own that names no logging set-up.
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${library_path}
                        PELRO_REGISTRY_STORE=${WORK_DIR}/registry ${consumer}
                WORKING_DIRECTORY ${WORK_DIR}/run RESULT_VARIABLE result OUTPUT_VARIABLE output
                ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the consumer failed (${result}): ${output}${errors}")
endif()
message(STATUS "${output}")
