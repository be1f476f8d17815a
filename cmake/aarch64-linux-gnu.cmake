# Cross build for 64-bit ARM Linux with Debian's cross compiler, against the arm64 libraries that
# scripts/sysroot.sh unpacks into a folder of their own: -DTESSEL_SYSROOT=DIR (scripts/cross-test.sh
# and scripts/package.sh --arch arm64 make and pass build-aarch64/sysroot). Programs the build or
# the tests run (the Turtle writer, test listing, the tests) run under qemu's user-mode emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

if(NOT TESSEL_SYSROOT)
    message(FATAL_ERROR "No arm64 libraries: configure with -DTESSEL_SYSROOT=DIR, DIR made by scripts/sysroot.sh arm64 DIR")
endif()
set(TESSEL_SYSROOT "${TESSEL_SYSROOT}" CACHE PATH "The arm64 libraries (scripts/sysroot.sh)")
# The compiler checks CMake runs read this file again, with only the variables listed here.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TESSEL_SYSROOT)

# The cross compiler keeps its own C and C++ runtime (under /usr/aarch64-linux-gnu); everything
# else comes from the folder, whose headers come before any the build machine has in /usr/include.
set(CMAKE_C_STANDARD_INCLUDE_DIRECTORIES "${TESSEL_SYSROOT}/usr/include")
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES "${TESSEL_SYSROOT}/usr/include")
# The libraries that lilv itself needs (serd, sord...) are looked for there too, not in this
# machine's multiarch folders.
set(tessel_rpath_link "-Wl,-rpath-link,${TESSEL_SYSROOT}/usr/lib/aarch64-linux-gnu:${TESSEL_SYSROOT}/lib/aarch64-linux-gnu")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${tessel_rpath_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${tessel_rpath_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${tessel_rpath_link}")

# qemu takes the loader and every library from the folder.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L "${TESSEL_SYSROOT}")

# Headers, libraries and CMake packages (GTest) from the folder and the cross runtime only,
# programs from the build machine.
set(CMAKE_FIND_ROOT_PATH "${TESSEL_SYSROOT}" /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config (lilv) reads the folder's .pc files and puts the folder in front of their paths.
set(ENV{PKG_CONFIG_LIBDIR} "${TESSEL_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${TESSEL_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${TESSEL_SYSROOT}")
set(ENV{PKG_CONFIG_PATH} "")
