# 32-bit Windows with MinGW-w64, tests under 32-bit Wine.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VELTAMORE_MINGW_TARGET i686-w64-mingw32)
set(VELTAMORE_WINE_LOADER wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
