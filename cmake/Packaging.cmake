# Debian packages, one per component, built by scripts/build-packages.sh:
#   liblogpi      the plug-in
#   liblogpi-dev  the header, the CMake package, logpi.pc and the documents
#   logcore       the command-line core and its man page
# Each carries its copyright file and changelog in /usr/share/doc/<package>.
# The build tree is the preset's: packages are RelWithDebInfo, stripped by CPack.
set(LOGPI_PACKAGE_MAINTAINER "logpi maintainers <logpi-maintainers@example.org>"
  CACHE STRING "Maintainer field of the Debian packages")
set(LOGPI_PACKAGE_RELEASE 1 CACHE STRING "Debian revision of the packages")

set(deb_architectures
  x86_64-linux-gnu amd64 i386-linux-gnu i386 arm-linux-gnueabihf armhf aarch64-linux-gnu arm64)
list(FIND deb_architectures "${LOGPI_MULTIARCH}" index)
if(index GREATER_EQUAL 0)
  math(EXPR index "${index} + 1")
  list(GET deb_architectures ${index} LOGPI_DEB_ARCHITECTURE)
else()
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE LOGPI_DEB_ARCHITECTURE
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()

set(deb_version "${PROJECT_VERSION}-${LOGPI_PACKAGE_RELEASE}")
string(TIMESTAMP deb_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP deb_year "%Y" UTC)
set(doc_staging ${CMAKE_BINARY_DIR}/package/doc)
foreach(package liblogpi liblogpi-dev logcore)
  set(LOGPI_DEB_PACKAGE ${package})
  configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/copyright.in ${doc_staging}/${package}/copyright @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/changelog.in
    ${doc_staging}/${package}/changelog.Debian @ONLY)
endforeach()
# The changelog is compressed at build time, reproducibly (no name, no time in the header).
set(changelogs "")
foreach(package liblogpi liblogpi-dev logcore)
  set(out ${doc_staging}/${package}/changelog.Debian.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND gzip -9 -n -c ${doc_staging}/${package}/changelog.Debian > ${out}
    DEPENDS ${doc_staging}/${package}/changelog.Debian VERBATIM)
  list(APPEND changelogs ${out})
endforeach()
add_custom_target(logpi_package_docs ALL DEPENDS ${changelogs})
foreach(pair plugin:liblogpi dev:liblogpi-dev logcore:logcore)
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 component)
  list(GET pair 1 package)
  # Only in the packages: a plain install into a prefix leaves them out.
  install(FILES ${doc_staging}/${package}/copyright ${doc_staging}/${package}/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

set(CPACK_PACKAGE_NAME logpi)
set(CPACK_PACKAGE_VENDOR "logpi")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${LOGPI_PACKAGE_MAINTAINER}")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL plugin dev logcore)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${LOGPI_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${LOGPI_DEB_ARCHITECTURE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LOGPI_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_COMPONENT_DEV_DEPENDS plugin)
set(CPACK_COMPONENT_LOGCORE_DEPENDS plugin)

set(CPACK_DEBIAN_PLUGIN_PACKAGE_NAME liblogpi)
set(CPACK_DEBIAN_PLUGIN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PLUGIN_DESCRIPTION "log manager plug-in of a modular embedded application
liblogpi.so is loaded by a host process, the core, with dlopen and driven
through eight C entry points. It stores every log message as one text line
in a file per local day, keeps the log directory within an age limit and a
free-space floor, and answers searches by time range and level with XML
documents sent back through the core.

The plug-in lies in a private folder, /usr/lib/${LOGPI_MULTIARCH}/logpi/;
a core loads it by that path.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME liblogpi-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION "log manager plug-in - files for building a core
The C header logpi/logpi.h with the records, constants and the contract of the
plug-in's eight entry points, the CMake package logpi (target logpi::headers,
variable logpi_PLUGIN) and logpi.pc (variable plugindir), and the guide for
putting the plug-in into a device.")

set(CPACK_DEBIAN_LOGCORE_PACKAGE_NAME logcore)
set(CPACK_DEBIAN_LOGCORE_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_LOGCORE_DESCRIPTION "command-line core for the log manager plug-in
logcore loads liblogpi.so and runs one session per command: write messages,
search the log by time and level (as a table, XML or JSON lines), show and
change the retention limits, and a demo session in a scratch folder.")

include(CPack)
