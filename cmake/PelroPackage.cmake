# The package a host project builds against, installed next to the library and its header (LIBDIR
# is GNUInstallDirs' library folder):
#   LIBDIR/cmake/PELROFormatTransformer/  find_package(PELROFormatTransformer) gives the imported
#                                         target PELRO::PELROFormatTransformer
#   LIBDIR/pkgconfig/PELROFormatTransformer.pc
# Both describe the installed tree relative to their own location, so the tree can be moved.
include(CMakePackageConfigHelpers)

set(pelro_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/PELROFormatTransformer)

install(EXPORT PELROFormatTransformerTargets NAMESPACE PELRO::
        FILE PELROFormatTransformerTargets.cmake DESTINATION ${pelro_package_dir})

configure_package_config_file(
    ${CMAKE_CURRENT_LIST_DIR}/PELROFormatTransformerConfig.cmake.in
    ${CMAKE_BINARY_DIR}/package/PELROFormatTransformerConfig.cmake
    INSTALL_DESTINATION ${pelro_package_dir})
# The frame layout and the result codes are the same within a major version.
write_basic_package_version_file(
    ${CMAKE_BINARY_DIR}/package/PELROFormatTransformerConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/PELROFormatTransformerConfig.cmake
              ${CMAKE_BINARY_DIR}/package/PELROFormatTransformerConfigVersion.cmake
        DESTINATION ${pelro_package_dir})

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
configure_file(${CMAKE_CURRENT_LIST_DIR}/PELROFormatTransformer.pc.in
               ${CMAKE_BINARY_DIR}/package/PELROFormatTransformer.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/PELROFormatTransformer.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
