# Cross-builds for 64-bit Windows with Debian's MinGW-w64 compilers; the
# Windows programs of the build run under Wine.
set(TAVRIN_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
