# Configures the plug-in alone (no logcore, no tests) with CLI11, nlohmann-json
# and GoogleTest barred from being found: the configure must still pass.
file(REMOVE_RECURSE ${WORK})
set(toolchain "")
if(TOOLCHAIN_FILE)
  set(toolchain -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK} -G ${GENERATOR} ${toolchain}
    -DLOGPI_BUILD_LOGCORE=OFF -DLOGPI_BUILD_TESTS=OFF
    -DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_spdlog=ON
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the plug-in alone does not configure:\n${out}")
endif()
file(READ ${WORK}/CMakeCache.txt cache)
foreach(package CLI11 nlohmann_json GTest)
  if(cache MATCHES "\n${package}_DIR:PATH=/")
    message(FATAL_ERROR "the plug-in alone looked for and found ${package}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
