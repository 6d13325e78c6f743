# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix threads) and the
# static Qt that scripts/build_windows_toolchain.sh puts in its cache. Used by
# scripts/build_windows.sh; by hand:
#   cmake -S . -B build/windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#     -DUPDATER_WIN_TOOLCHAIN=<cache> -DUPDATER_HOST_TOOLS=<host build>/host-tools.cmake

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(UPDATER_CROSS x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${UPDATER_CROSS}-gcc-posix)
set(CMAKE_CXX_COMPILER ${UPDATER_CROSS}-g++-posix)
set(CMAKE_RC_COMPILER ${UPDATER_CROSS}-windres)

if(NOT UPDATER_WIN_TOOLCHAIN)
  set(UPDATER_WIN_TOOLCHAIN "$ENV{UPDATER_WIN_TOOLCHAIN}")
endif()
if(NOT UPDATER_WIN_TOOLCHAIN)
  message(FATAL_ERROR "Set UPDATER_WIN_TOOLCHAIN to the folder scripts/build_windows_toolchain.sh filled")
endif()
set(UPDATER_WIN_TOOLCHAIN "${UPDATER_WIN_TOOLCHAIN}" CACHE PATH "Windows toolchain cache (static Qt, dfu-util.exe)")
# try_compile projects see the variable too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES UPDATER_WIN_TOOLCHAIN)

set(CMAKE_FIND_ROOT_PATH /usr/${UPDATER_CROSS} ${UPDATER_WIN_TOOLCHAIN}/qt)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained executable: no libgcc, libstdc++ or winpthread DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(ZLIB_USE_STATIC_LIBS ON)
