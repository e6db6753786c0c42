# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads).
# EMBERLY_WIN_PREFIX (cache or environment) names the dependency folder made
# by scripts/windows-prefix.sh; without it only the mingw sysroot is searched.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${triplet}-windres)
set(CMAKE_AR ${triplet}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${triplet}-ranlib CACHE FILEPATH "")

# One self-contained file: no libstdc++, libgcc or winpthread DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

if(NOT EMBERLY_WIN_PREFIX AND DEFINED ENV{EMBERLY_WIN_PREFIX})
  set(EMBERLY_WIN_PREFIX $ENV{EMBERLY_WIN_PREFIX})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES EMBERLY_WIN_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
if(EMBERLY_WIN_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${EMBERLY_WIN_PREFIX})
  list(APPEND CMAKE_PREFIX_PATH ${EMBERLY_WIN_PREFIX})
  # Debian's Boost files sit three levels below the include folder they use.
  set(Boost_DIR ${EMBERLY_WIN_PREFIX}/lib/mingw/cmake/Boost-1.81.0 CACHE PATH "")
  set(boost_headers_DIR ${EMBERLY_WIN_PREFIX}/lib/mingw/cmake/boost_headers-1.81.0
      CACHE PATH "")
  set(nlohmann_json_DIR ${EMBERLY_WIN_PREFIX}/share/cmake/nlohmann_json CACHE PATH "")
endif()
# ctest runs the test programs under wine, each with a wine prefix of its own.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/windows/wine-run.sh)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
