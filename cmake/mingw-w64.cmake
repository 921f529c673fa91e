# Cross-build for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64).
# The -posix compilers are used: their C++ runtime has std::thread and
# std::mutex. Everything is linked statically, so the programs need no DLL but
# those Windows ships. `make windows` uses this file; cmake/mingw-w64-i686.cmake
# includes it for 32-bit Windows, its processor and prefix set first.
set(CMAKE_SYSTEM_NAME Windows)
if(NOT QV16_MINGW_PREFIX)
  set(CMAKE_SYSTEM_PROCESSOR x86_64)
  set(QV16_MINGW_PREFIX x86_64-w64-mingw32)
endif()

set(CMAKE_C_COMPILER   ${QV16_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QV16_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER  ${QV16_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QV16_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No libgcc, libstdc++ or winpthread DLL beside the programs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under wine on the build machine.
find_program(QV16_WINE wine)
if(QV16_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QV16_WINE})
endif()
