# Installs the build into a scratch prefix, checks the tree, builds the consumer
# project against it through find_package and through pkg-config, runs it, and
# runs the installed logcore.
#   cmake -DSETTINGS=install_test_settings.cmake -P check_install.cmake
include(${SETTINGS})

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK}/prefix)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(libdir lib/${MULTIARCH})
set(expected
  include/logpi/logpi.h
  ${libdir}/logpi/liblogpi.so
  ${libdir}/cmake/logpi/logpiConfig.cmake
  ${libdir}/cmake/logpi/logpiConfigVersion.cmake
  ${libdir}/cmake/logpi/logpiTargets.cmake
  ${libdir}/pkgconfig/logpi.pc
  share/doc/logpi/README.md
  share/doc/logpi/integration.md)
if(WITH_LOGCORE)
  list(APPEND expected bin/logcore share/man/man1/logcore.1.gz)
endif()
if(WITH_LOGCORE AND WITH_FORWARD)
  list(APPEND expected lib/systemd/system/logcore-forward@.service share/doc/logpi/fleet.md
    share/doc/logpi/rsyslog/logpi-fleet.conf share/doc/logpi/rsyslog/logpi-store.conf
    share/doc/logpi/forward/forward.conf.example
    libexec/logpi/logpi-fleet-write)
endif()
foreach(file IN LISTS expected)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
# Out of the linker's search path, and no version links beside it.
file(GLOB in_search_path RELATIVE ${prefix} ${prefix}/${libdir}/liblogpi*)
file(GLOB_RECURSE versioned RELATIVE ${prefix} ${prefix}/liblogpi.so.*)
set(strays ${in_search_path} ${versioned})
if(strays)
  message(FATAL_ERROR "installed where a linker looks: ${strays}")
endif()
file(STRINGS ${prefix}/${libdir}/pkgconfig/logpi.pc prefix_line REGEX "^prefix=")
if(NOT prefix_line STREQUAL "prefix=${prefix}")
  message(FATAL_ERROR "logpi.pc names '${prefix_line}', installed to ${prefix}")
endif()

set(toolchain "")
if(TOOLCHAIN_FILE)
  set(toolchain -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
endif()
foreach(via cmake pkgconfig)
  set(build ${WORK}/consumer-${via})
  # Only the prefix's logpi.pc counts, never one the machine has.
  run("configuring the consumer through ${via}"
    ${CMAKE_COMMAND} -E env PKG_CONFIG_LIBDIR=${prefix}/${libdir}/pkgconfig
    ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer -B ${build} -G ${GENERATOR}
    ${toolchain} -DCMAKE_C_COMPILER=${C_COMPILER} "-DCMAKE_C_FLAGS=${C_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${EXE_LINKER_FLAGS}" -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DLOGPI_CONSUMER_VIA=${via})
  if(NOT output MATCHES "plug-in: ${prefix}/${libdir}/logpi/liblogpi.so")
    message(FATAL_ERROR "the ${via} consumer was not given the installed plug-in:\n${output}")
  endif()
  run("building the consumer through ${via}" ${CMAKE_COMMAND} --build ${build})
  file(MAKE_DIRECTORY ${WORK}/run-${via})
  run("the ${via} consumer" ${EMULATOR} ${build}/consumer ${WORK}/run-${via})
  message(STATUS "${via}: ${output}")
endforeach()

if(WITH_LOGCORE)
  # Under qemu-user the emulator runs logcore itself.
  set(logcore ${EMULATOR} ${prefix}/bin/logcore)
  run("the installed logcore's demo" ${CMAKE_COMMAND} -E env --unset=LOGPI_PLUGIN TMPDIR=${WORK}
    NO_COLOR=1 ${logcore} demo)
  if(NOT output MATCHES "loaded and opened" OR NOT output MATCHES "${WORK}/logcore-demo-")
    message(FATAL_ERROR "the installed logcore's demo:\n${output}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LOGPI_PLUGIN=${WORK}/no/such.so
    ${logcore} --dir ${WORK} config
    RESULT_VARIABLE status ERROR_VARIABLE err OUTPUT_QUIET)
  if(NOT status EQUAL 1 OR NOT err MATCHES "${WORK}/no/such.so")
    message(FATAL_ERROR "LOGPI_PLUGIN was not followed (exit ${status}):\n${err}")
  endif()
  run("--plugin over LOGPI_PLUGIN" ${CMAKE_COMMAND} -E env LOGPI_PLUGIN=${WORK}/no/such.so
    ${logcore} --plugin ${prefix}/${libdir}/logpi/liblogpi.so --dir ${WORK} config)
  message(STATUS "installed logcore: ${output}")

  # Without a plug-in beside it or below ../lib, logcore says where it looked.
  # (config loads the plug-in; --version is logcore's own and loads nothing.)
  file(COPY ${prefix}/bin/logcore DESTINATION ${WORK}/lonely/bin)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LOGPI_PLUGIN
      ${EMULATOR} ${WORK}/lonely/bin/logcore --dir ${WORK} config
    RESULT_VARIABLE status ERROR_VARIABLE err OUTPUT_QUIET)
  if(NOT status EQUAL 1 OR NOT err MATCHES "${WORK}/lonely/bin/../lib/${MULTIARCH}/logpi/liblogpi.so"
     OR NOT err MATCHES "${WORK}/lonely/bin/liblogpi.so")
    message(FATAL_ERROR "a logcore without a plug-in (exit ${status}):\n${err}")
  endif()
endif()
file(REMOVE_RECURSE ${WORK})
