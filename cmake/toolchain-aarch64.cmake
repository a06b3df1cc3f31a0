# Cross build for the device architecture with Debian's aarch64-linux-gnu
# toolchain; tests run under qemu user emulation with the multiarch libraries.
# The loader comes from the multiarch root too: the cross package's
# ld-linux-aarch64.so.1 is a different glibc build from the arm64 libc6 that
# /etc/ld.so.cache resolves, and that mix hangs every forked child.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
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
