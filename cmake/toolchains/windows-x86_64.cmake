# 64-bit Windows with MinGW-w64, tests under 64-bit Wine.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELTAMORE_MINGW_TARGET x86_64-w64-mingw32)
set(VELTAMORE_WINE_LOADER wine64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
