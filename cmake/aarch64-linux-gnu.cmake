# Cross build for 64-bit Arm Linux (a Raspberry Pi with a 64-bit OS) with
# Debian's cross compiler and multiarch :arm64 libraries under /usr.
# EMBERLY_ARM64_PREFIX (cache or environment) names the folder with the
# cross-built googletest made by scripts/build-arm64.sh.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(triplet aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${triplet}-gcc)
set(CMAKE_CXX_COMPILER ${triplet}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${triplet})

if(NOT EMBERLY_ARM64_PREFIX AND DEFINED ENV{EMBERLY_ARM64_PREFIX})
  set(EMBERLY_ARM64_PREFIX $ENV{EMBERLY_ARM64_PREFIX})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES EMBERLY_ARM64_PREFIX)
if(EMBERLY_ARM64_PREFIX)
  list(PREPEND CMAKE_PREFIX_PATH ${EMBERLY_ARM64_PREFIX})
endif()

# Boost's Asio and Beast are headers only, the same for every architecture:
# the build machine's package files serve, no :arm64 Boost needed.
file(GLOB boost_cmake /usr/lib/*-linux-gnu/cmake/Boost-1.81.0)
list(FILTER boost_cmake EXCLUDE REGEX ${triplet})
if(boost_cmake)
  list(GET boost_cmake 0 boost_cmake)
  set(Boost_DIR ${boost_cmake} CACHE PATH "")
  get_filename_component(boost_cmake_root ${boost_cmake} DIRECTORY)
  set(boost_headers_DIR ${boost_cmake_root}/boost_headers-1.81.0 CACHE PATH "")
endif()

# pkg-config answers for the :arm64 packages only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${triplet}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# ctest runs the test programs under user-mode emulation.
# No -L: the :arm64 loader and C library installed by multiarch are used as
# a pair (the cross toolchain's loader with the multiarch libc hangs).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
