# Cross build for 64-bit Windows with Debian's mingw-w64 (the posix threading variant: JUCE needs
# std::thread), against the libraries scripts/mingw-libs.sh builds from Debian's source packages:
# -DTESSEL_MINGW_LIBS=DIR. Programs the build or the tests run (the preset writer, the tests) run
# under Wine in a private prefix, -DTESSEL_WINEPREFIX=DIR (the build folder's wine/ by default;
# scripts/wine.sh makes it, and nothing of Wine's goes into the user's home).
# scripts/windows-test.sh and scripts/package.sh --windows configure build-windows/ with both.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT TESSEL_MINGW_LIBS)
    message(FATAL_ERROR "No Windows libraries: configure with -DTESSEL_MINGW_LIBS=DIR, DIR made by scripts/mingw-libs.sh")
endif()
set(TESSEL_MINGW_LIBS "${TESSEL_MINGW_LIBS}" CACHE PATH "The Windows libraries (scripts/mingw-libs.sh)")
if(NOT TESSEL_WINEPREFIX)
    set(TESSEL_WINEPREFIX "${CMAKE_BINARY_DIR}/wine")
endif()
set(TESSEL_WINEPREFIX "${TESSEL_WINEPREFIX}" CACHE PATH "The private Wine prefix the build's programs run in")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TESSEL_MINGW_LIBS TESSEL_WINEPREFIX)

# The compiler's runtime (libgcc, libstdc++, winpthread) goes into every binary, so the plug-in and
# the programs need no DLL beside them; -static also makes the linker take zlib's archive over its
# import library.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine.sh" "${TESSEL_WINEPREFIX}")

# Headers, libraries and CMake packages from the cross runtime and the built libraries only,
# programs from the build machine. JUCE is the build machine's (Debian's modules are plain source;
# its juceaide stays the native one it ships), so it is named by its folder.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${TESSEL_MINGW_LIBS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
file(GLOB tessel_juce_dirs /usr/lib/*/cmake/JUCE-*)
if(tessel_juce_dirs AND NOT JUCE_DIR)
    list(GET tessel_juce_dirs 0 tessel_juce_dir)
    set(JUCE_DIR "${tessel_juce_dir}" CACHE PATH "Debian's JUCE")
endif()
set(ENV{PKG_CONFIG_LIBDIR} "${TESSEL_MINGW_LIBS}/lib/pkgconfig:${TESSEL_MINGW_LIBS}/share/pkgconfig:/usr/x86_64-w64-mingw32/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
