# 32-bit ARM (ARMv7-A, VFPv3-D16, hard float, Thumb-2) with clang and Debian's
# multiarch armhf libraries, on an x86_64 machine. binutils-arm-linux-gnueabihf
# links and inspects; qemu-arm-static runs the tests. The GNU ARM cross
# compilers are not used: they conflict with g++-multilib, which i386 needs.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(triple arm-linux-gnueabihf)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${triple})
set(CMAKE_CXX_COMPILER_TARGET ${triple})
set(arm_flags "-march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard -mthumb")
set(CMAKE_C_FLAGS_INIT "${arm_flags}")
set(CMAKE_CXX_FLAGS_INIT "${arm_flags}")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "${arm_flags}")
endforeach()
foreach(tool AR NM OBJDUMP OBJCOPY READELF STRIP RANLIB LINKER)
  string(TOLOWER ${tool} name)
  if(tool STREQUAL LINKER)
    set(name ld)
  endif()
  set(CMAKE_${tool} /usr/bin/${triple}-${name} CACHE FILEPATH "" FORCE)
endforeach()
set(CMAKE_LIBRARY_ARCHITECTURE ${triple})
set(CMAKE_FIND_ROOT_PATH /usr/lib/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake
  /usr/lib/i386-linux-gnu /usr/lib/i386-linux-gnu/cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-arm-static CACHE FILEPATH "" FORCE)
set(LOGPI_WX_CONFIG /usr/lib/${triple}/wx/config/gtk3-unicode-3.2 CACHE FILEPATH "" FORCE)
# pkg-config describes the target's libraries, not the build machine's,
# unless the caller points it elsewhere (an installed prefix, say).
if(NOT DEFINED ENV{PKG_CONFIG_LIBDIR})
  set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${triple}/pkgconfig:/usr/share/pkgconfig)
endif()
