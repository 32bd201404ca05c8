# Cross-builds for 32-bit Windows with Debian's MinGW-w64 compilers; the
# Windows programs of the build run under Wine (which needs wine32:i386).
set(TAVRIN_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
