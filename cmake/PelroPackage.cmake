# The package a host project builds against, installed next to the library and its header:
#   lib/cmake/PELROFormatTransformer/  find_package(PELROFormatTransformer) gives the imported
#                                      target PELRO::PELROFormatTransformer
#   lib/pkgconfig/PELROFormatTransformer.pc
# Both describe the installed tree relative to their own location, so the tree can be moved.
include(CMakePackageConfigHelpers)

set(pelro_package_dir lib/cmake/PELROFormatTransformer)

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

configure_file(${CMAKE_CURRENT_LIST_DIR}/PELROFormatTransformer.pc.in
               ${CMAKE_BINARY_DIR}/package/PELROFormatTransformer.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/PELROFormatTransformer.pc DESTINATION lib/pkgconfig)
