# Where an install puts things, below any prefix. The plug-in goes to a private
# folder of the multiarch library directory: it is loaded by path, never linked,
# so it stays out of the linker's search path.
include(GNUInstallDirs)
set(LOGPI_MULTIARCH "${CMAKE_LIBRARY_ARCHITECTURE}" CACHE STRING
  "Multiarch tuple of the target (x86_64-linux-gnu, i386-linux-gnu, arm-linux-gnueabihf)")
if(LOGPI_MULTIARCH)
  set(LOGPI_INSTALL_LIBDIR "lib/${LOGPI_MULTIARCH}")
else()
  set(LOGPI_INSTALL_LIBDIR "lib")
endif()
set(LOGPI_INSTALL_PLUGINDIR "${LOGPI_INSTALL_LIBDIR}/logpi")
set(LOGPI_INSTALL_CMAKEDIR "${LOGPI_INSTALL_LIBDIR}/cmake/logpi")
set(LOGPI_INSTALL_PKGCONFIGDIR "${LOGPI_INSTALL_LIBDIR}/pkgconfig")
set(LOGPI_INSTALL_DOCDIR "${CMAKE_INSTALL_DATADIR}/doc/logpi")
set(LOGPI_PLUGIN_NAME "liblogpi.so")
