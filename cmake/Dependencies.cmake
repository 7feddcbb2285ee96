# TinyXML and wxWidgets base as Debian installs them. wx-config is asked for
# the flags; a cross build points LOGPI_WX_CONFIG at its architecture's one.

set(LOGPI_WX_CONFIG "wx-config" CACHE FILEPATH "wx-config of the target architecture")

find_path(TINYXML_INCLUDE_DIR tinyxml.h REQUIRED)
find_library(TINYXML_LIBRARY tinyxml REQUIRED)
add_library(logpi::tinyxml INTERFACE IMPORTED)
# Debian's library is built with standard-library strings; the header must agree.
target_compile_definitions(logpi::tinyxml INTERFACE TIXML_USE_STL)
target_include_directories(logpi::tinyxml SYSTEM INTERFACE ${TINYXML_INCLUDE_DIR})
target_link_libraries(logpi::tinyxml INTERFACE ${TINYXML_LIBRARY})

execute_process(COMMAND ${LOGPI_WX_CONFIG} --cxxflags base
  OUTPUT_VARIABLE WX_CXXFLAGS OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE wx_status)
if(NOT wx_status EQUAL 0)
  message(FATAL_ERROR "${LOGPI_WX_CONFIG} failed; run scripts/install-deps.sh")
endif()
execute_process(COMMAND ${LOGPI_WX_CONFIG} --libs base
  OUTPUT_VARIABLE WX_LIBS OUTPUT_STRIP_TRAILING_WHITESPACE)
separate_arguments(WX_CXXFLAGS UNIX_COMMAND "${WX_CXXFLAGS}")
separate_arguments(WX_LIBS UNIX_COMMAND "${WX_LIBS}")
set(wx_includes "")
set(wx_options "")
foreach(flag IN LISTS WX_CXXFLAGS)
  if(flag MATCHES "^-I(.*)")
    list(APPEND wx_includes "${CMAKE_MATCH_1}")
  else()
    list(APPEND wx_options "${flag}")
  endif()
endforeach()
add_library(logpi::wxbase INTERFACE IMPORTED)
target_include_directories(logpi::wxbase SYSTEM INTERFACE ${wx_includes})
target_compile_options(logpi::wxbase INTERFACE ${wx_options})
target_link_libraries(logpi::wxbase INTERFACE ${WX_LIBS})

# Threads for the host side, the tests and the benchmarks alike; the C
# library's, so the plug-in alone needs nothing more for it.
find_package(Threads REQUIRED)

# What the host side builds on, each found once and used as a target.
if(LOGPI_BUILD_LOGCORE)
  find_package(PkgConfig REQUIRED)
  find_package(CLI11 REQUIRED)
  find_package(nlohmann_json REQUIRED)
  # OpenSSL whenever logcore is built, with the forwarder or without: logcore
  # serve's HTTPS is written on it, and Debian's cpp-httplib is built with it.
  # That package's pkg-config file requires openssl, its flags define
  # CPPHTTPLIB_OPENSSL_SUPPORT, under which httplib.h includes OpenSSL's headers
  # and httplib::Request carries an SSL pointer, and its library links libssl:
  # a build without the flag would not match the library.
  find_package(OpenSSL REQUIRED)
  # zlib, which that library is built with too: logcore serve compresses its
  # answers itself, at a faster level than the library's.
  find_package(ZLIB REQUIRED)
  # fmt as headers only: the same on the 32-bit targets, not all of which ship
  # fmt's library.
  find_path(FMT_INCLUDE_DIR fmt/format.h REQUIRED)
  add_library(logpi::fmt INTERFACE IMPORTED)
  target_include_directories(logpi::fmt SYSTEM INTERFACE ${FMT_INCLUDE_DIR})
  target_compile_definitions(logpi::fmt INTERFACE FMT_HEADER_ONLY)
  # RE2 and cpp-httplib ship no CMake package; their pkg-config files carry
  # the flags that matter, httplib's above all: its header must see the options
  # the library was built with.
  pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
  add_library(logpi::re2 ALIAS PkgConfig::RE2)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  add_library(logpi::httplib INTERFACE IMPORTED)
  target_link_libraries(logpi::httplib INTERFACE PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto)
endif()
