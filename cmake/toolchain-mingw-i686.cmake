# 32-bit Windows build with MinGW-w64 (g++-mingw-w64-i686-posix).
#   cmake -S . -B build/mingw-i686 --toolchain cmake/toolchain-mingw-i686.cmake -DZEVSEG_BUILD_TOOLS=OFF
# The posix-thread compilers are used: the win32-thread ones lack std::thread
# and std::mutex, which GoogleTest needs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(ZEVSEG_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${ZEVSEG_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZEVSEG_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ZEVSEG_MINGW_TRIPLET}-windres)

# Programs are linked without the MinGW runtime DLLs, so that they run
# anywhere (and under wine) with nothing beside them but zevseg.dll.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

set(CMAKE_FIND_ROOT_PATH /usr/${ZEVSEG_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
