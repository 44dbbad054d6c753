# Cross-building for the robot's own arm64 computer on an amd64 Debian
# machine, with Debian's cross toolchain (crossbuild-essential-arm64) and the
# arm64 development packages of multiarch (libcurl4-openssl-dev:arm64,
# libspeexdsp-dev:arm64, libwebrtc-audio-processing-dev:arm64, for the tests
# libgtest-dev:arm64):
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# The programs and tests it builds run on this machine under qemu-aarch64
# (qemu-user), which ctest uses for every test program of its own.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Libraries, headers and package files of multiarch: /usr/lib/aarch64-linux-gnu.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# pkg-config reads the arm64 packages' files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
# The programs run with multiarch's arm64 C library (libc6:arm64, which
# libstdc++6:arm64 brings): its loader /lib/ld-linux-aarch64.so.1 and its
# libc.so.6 are one build. The cross toolchain's loader under
# /usr/aarch64-linux-gnu is another build of the C library; started with it,
# a program finds multiarch's libc.so.6 beside its other libraries, and one
# that starts a thread spins for ever in the mismatch.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /)
# The Debian package's architecture.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
