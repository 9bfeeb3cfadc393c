# The CMake package, the pkg-config file and the Debian package.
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

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lentavo)
set(CPACK_PACKAGE_VENDOR Lentavo)
set(CPACK_PACKAGE_CONTACT "Lentavo developers <dev@lentavo.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
include(CPack)
