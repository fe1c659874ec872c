# Installation: headers, both libraries, a CMake package (find_package(zevseg)
# gives zevseg::zevseg and zevseg::zevseg_static) and a pkg-config file.
include(CMakePackageConfigHelpers)

install(FILES ${PROJECT_SOURCE_DIR}/include/zev_if.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS zevseg zevseg_static
  EXPORT zevsegTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT zevsegTargets
  NAMESPACE zevseg::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zevseg)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/zevsegConfig.cmake.in
  ${PROJECT_BINARY_DIR}/zevsegConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zevseg)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zevsegConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/zevsegConfig.cmake
  ${PROJECT_BINARY_DIR}/zevsegConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zevseg)

# The pkg-config file locates the prefix from its own folder, so the package
# can be installed anywhere (or moved) and still be found.
file(RELATIVE_PATH ZEVSEG_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
configure_file(${PROJECT_SOURCE_DIR}/cmake/zevseg.pc.in ${PROJECT_BINARY_DIR}/zevseg.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zevseg.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
