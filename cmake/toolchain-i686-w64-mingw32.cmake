# Cross build for 32-bit Windows with mingw-w64 (posix thread model, so that
# std::thread and std::mutex are available). Programs built for the target
# run under Wine through tests/wine/run-wine.sh when CTest starts them.
#
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(ZENTAP_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${ZENTAP_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZENTAP_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ZENTAP_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${ZENTAP_MINGW_PREFIX}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${ZENTAP_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs are Windows executables: CTest runs them through Wine, in a
# Wine prefix of the build tree's own.
get_filename_component(ZENTAP_WINE_RUNNER ${CMAKE_CURRENT_LIST_DIR}/../tests/wine/run-wine.sh ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZENTAP_WINE_RUNNER} ${CMAKE_BINARY_DIR}/wineprefix)

# Programs carry their compiler runtimes (libgcc, libstdc++, winpthreads), so
# they need only system DLLs at run time.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
