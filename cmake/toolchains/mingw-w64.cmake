# Shared by the Windows toolchain files: Debian's MinGW-w64 compilers of the
# posix thread model for the target VELTAMORE_MINGW_TARGET, linked statically
# so that the programs need no MinGW DLL at run time, and run under Wine.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${VELTAMORE_MINGW_TARGET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELTAMORE_MINGW_TARGET}-g++-posix)
set(CMAKE_RC_COMPILER ${VELTAMORE_MINGW_TARGET}-windres)
set(CMAKE_DLLTOOL ${VELTAMORE_MINGW_TARGET}-dlltool)

set(CMAKE_FIND_ROOT_PATH /usr/${VELTAMORE_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -static)

# Debian keeps the loader of each word size under /usr/lib/wine; the wine
# on PATH is a wrapper that chooses one of them.
find_program(VELTAMORE_WINE NAMES ${VELTAMORE_WINE_LOADER}
             PATHS /usr/lib/wine NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
find_program(VELTAMORE_WINE NAMES ${VELTAMORE_WINE_LOADER} wine NO_CMAKE_FIND_ROOT_PATH)
if(VELTAMORE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VELTAMORE_WINE})
endif()
