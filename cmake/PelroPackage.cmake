# The packages a host project builds against, installed next to each library and its header
# (LIBDIR is GNUInstallDirs' library folder), for PELROFormatTransformer (the two exports) and pelro
# (pipelines as objects):
#   LIBDIR/cmake/<name>/     find_package(<name>) gives the imported target PELRO::<name>
#   LIBDIR/pkgconfig/<name>.pc
# Both describe the installed tree relative to their own location, so the tree can be moved.
include(CMakePackageConfigHelpers)

# The prefix as seen from the folder of the .pc file ("../.." for lib/pkgconfig).
file(RELATIVE_PATH pelro_pc_prefix_from_pcfiledir /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" pelro_pc_prefix_from_pcfiledir "${pelro_pc_prefix_from_pcfiledir}")
# On ELF systems the host is linked with a run-time path to the installed library, so that it finds
# it without LD_LIBRARY_PATH; a host that ships the library elsewhere sets its own. (Windows finds
# the DLL beside the program or on PATH.)
if(WIN32)
    set(pelro_pc_runtime_path "")
else()
    set(pelro_pc_runtime_path "-Wl,-rpath,\${libdir} ")
endif()

# pelro_install_package(<library target> <description>): the CMake package <target>Config.cmake
# from cmake/<target>Config.cmake.in over the export set <target>Targets, and <target>.pc.
function(pelro_install_package name description)
    set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/${name})
    install(EXPORT ${name}Targets NAMESPACE PELRO:: FILE ${name}Targets.cmake
            DESTINATION ${package_dir})
    configure_package_config_file(
        ${PROJECT_SOURCE_DIR}/cmake/${name}Config.cmake.in
        ${CMAKE_BINARY_DIR}/package/${name}Config.cmake INSTALL_DESTINATION ${package_dir})
    # The frame layout and the result codes are the same within a major version.
    write_basic_package_version_file(
        ${CMAKE_BINARY_DIR}/package/${name}ConfigVersion.cmake
        VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
    install(FILES ${CMAKE_BINARY_DIR}/package/${name}Config.cmake
                  ${CMAKE_BINARY_DIR}/package/${name}ConfigVersion.cmake
            DESTINATION ${package_dir})

    set(pelro_pc_name ${name})
    set(pelro_pc_description "${description}")
    configure_file(${PROJECT_SOURCE_DIR}/cmake/pelro-library.pc.in
                   ${CMAKE_BINARY_DIR}/package/${name}.pc @ONLY)
    install(FILES ${CMAKE_BINARY_DIR}/package/${name}.pc
            DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

pelro_install_package(PELROFormatTransformer
                      "Raw structured-light camera frames to depth images on an OpenCL device")
pelro_install_package(pelro
    "Depth pipelines as objects: several cameras, folders and threads in one process")
