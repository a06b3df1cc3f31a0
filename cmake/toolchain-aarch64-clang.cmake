# Cross build for the device architecture with clang, as a vendor build
# compiles: clang-14 --target=aarch64-linux-gnu over Debian's arm64 sysroot
# (the cross C library and libstdc++ of the aarch64-linux-gnu GCC packages,
# the arm64 multiarch libraries) and binutils' aarch64 linker. Tests run
# under qemu as in toolchain-aarch64.cmake, with the multiarch loader.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# qemu looks for paths in tests/qemu-prefix first, then in the real root:
# the prefix only gives the emulated process an ARM /proc/cpuinfo (see its
# README).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64;-L;${CMAKE_CURRENT_LIST_DIR}/../tests/qemu-prefix)
# pkg-config reports the target's libraries, not the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
