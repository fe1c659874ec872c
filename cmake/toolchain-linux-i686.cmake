# 32-bit x86 Linux build on a 64-bit Debian machine (g++-multilib).
#   cmake -S . -B build/linux-i686 --toolchain cmake/toolchain-linux-i686.cmake
# Extra flags go in CFLAGS / CXXFLAGS: -DCMAKE_CXX_FLAGS=... would replace -m32.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)

# Debian's multiarch folders for i386 libraries (libpng-dev:i386 and the like).
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
