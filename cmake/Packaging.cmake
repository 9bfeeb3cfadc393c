# The CMake package and the pkg-config file. The Debian packages are built
# from debian/ (scripts/package.sh).
include(CMakePackageConfigHelpers)

set(LENTAVO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Lentavo)
install(EXPORT LentavoTargets NAMESPACE Lentavo:: DESTINATION ${LENTAVO_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/LentavoConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/LentavoConfig.cmake INSTALL_DESTINATION ${LENTAVO_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/LentavoConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/LentavoConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/LentavoConfigVersion.cmake
        DESTINATION ${LENTAVO_CMAKE_DIR})

if(NOT WIN32)
  # Relative to the .pc file, so that the tree can be installed anywhere.
  file(RELATIVE_PATH LENTAVO_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/lentavo.pc.in ${CMAKE_CURRENT_BINARY_DIR}/lentavo.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/lentavo.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

