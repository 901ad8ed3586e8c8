# Provides the target pelro::opencl: the OpenCL headers and the ICD loader to link against.
#
# On Linux that is the system's ICD loader. For the Windows cross-build mingw has neither: the
# headers are copied alone into the build tree (never all of /usr/include) and an import library
# for OpenCL.dll is generated from a .def file with dlltool.
add_library(pelro_opencl INTERFACE)
add_library(pelro::opencl ALIAS pelro_opencl)
target_compile_definitions(pelro_opencl INTERFACE CL_TARGET_OPENCL_VERSION=120)

if(NOT WIN32)
    find_package(OpenCL REQUIRED)
    target_link_libraries(pelro_opencl INTERFACE OpenCL::OpenCL)
    return()
endif()

find_path(PELRO_HOST_CL_HEADERS CL/cl.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(NOT PELRO_HOST_CL_HEADERS)
    message(FATAL_ERROR "OpenCL headers not found (install the opencl-headers package)")
endif()
set(cl_include_dir ${CMAKE_BINARY_DIR}/opencl/include)
file(GLOB cl_headers ${PELRO_HOST_CL_HEADERS}/CL/*.h)
file(COPY ${cl_headers} DESTINATION ${cl_include_dir}/CL)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(def_file ${CMAKE_CURRENT_LIST_DIR}/OpenCL-x86_64.def)
    set(dlltool_flags)
else()
    # 32-bit stdcall names carry their argument byte counts; -k strips them from the imported names.
    set(def_file ${CMAKE_CURRENT_LIST_DIR}/OpenCL-i686.def)
    set(dlltool_flags -k)
endif()
set(import_lib ${CMAKE_BINARY_DIR}/opencl/libOpenCL.dll.a)
# Made at configure time so that every consumer finds it before its first link.
execute_process(COMMAND ${CMAKE_DLLTOOL} -d ${def_file} -l ${import_lib} ${dlltool_flags}
                RESULT_VARIABLE dlltool_result)
if(NOT dlltool_result EQUAL 0)
    message(FATAL_ERROR "dlltool could not make the OpenCL.dll import library")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def_file})
target_include_directories(pelro_opencl SYSTEM INTERFACE ${cl_include_dir})
target_link_libraries(pelro_opencl INTERFACE ${import_lib})
