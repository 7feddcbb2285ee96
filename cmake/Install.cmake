# The header, the CMake package, logpi.pc and the documents. The plug-in and
# logcore install from their own folders.
include(CMakePackageConfigHelpers)

install(FILES ${CMAKE_SOURCE_DIR}/include/logpi/logpi.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/logpi COMPONENT dev)
install(TARGETS logpi_headers EXPORT logpiTargets COMPONENT dev)
install(EXPORT logpiTargets NAMESPACE logpi:: DESTINATION ${LOGPI_INSTALL_CMAKEDIR}
  FILE logpiTargets.cmake COMPONENT dev)

set(LOGPI_INSTALL_PLUGIN "${LOGPI_INSTALL_PLUGINDIR}/${LOGPI_PLUGIN_NAME}")
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/logpiConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/logpiConfig.cmake
  INSTALL_DESTINATION ${LOGPI_INSTALL_CMAKEDIR}
  PATH_VARS LOGPI_INSTALL_PLUGINDIR LOGPI_INSTALL_PLUGIN CMAKE_INSTALL_INCLUDEDIR)
# Not architecture-independent: the package names the plug-in of one target,
# and the version check turns away a consumer of another pointer size.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/logpiConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/logpiConfig.cmake
  ${CMAKE_BINARY_DIR}/package/logpiConfigVersion.cmake
  DESTINATION ${LOGPI_INSTALL_CMAKEDIR} COMPONENT dev)

# logpi.pc names absolute directories, so it is written when the prefix is
# known: at install time, where `cmake --install --prefix` may have changed it.
install(CODE "
  set(LOGPI_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(LOGPI_PC_LIBDIR \"${LOGPI_INSTALL_LIBDIR}\")
  set(LOGPI_PC_PLUGINDIR \"${LOGPI_INSTALL_PLUGINDIR}\")
  set(LOGPI_PC_PLUGIN_NAME \"${LOGPI_PLUGIN_NAME}\")
  set(LOGPI_PC_VERSION \"${PROJECT_VERSION}\")
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${CMAKE_SOURCE_DIR}/cmake/logpi.pc.in\" \"${CMAKE_BINARY_DIR}/package/logpi.pc\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${LOGPI_INSTALL_PKGCONFIGDIR}\"
    TYPE FILE FILES \"${CMAKE_BINARY_DIR}/package/logpi.pc\")
" COMPONENT dev)

install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/integration.md
  DESTINATION ${LOGPI_INSTALL_DOCDIR} COMPONENT dev)
