# Cross-building Framewell-x64.dll for 64-bit Windows with Debian's mingw-w64, posix thread
# model (std::thread and std::mutex need it). Used by `./run windows`:
#   cmake -S . -B build-windows/dll -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(FW_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${FW_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FW_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${FW_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${FW_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${FW_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

# Headers and libraries of the target come from the mingw sysroot and from the folder the
# cross-built third-party libraries are installed into (FW_WINDOWS_DEPS, set by ./run).
set(CMAKE_FIND_ROOT_PATH /usr/${FW_MINGW_TRIPLE})
if(DEFINED ENV{FW_WINDOWS_DEPS})
  list(APPEND CMAKE_FIND_ROOT_PATH $ENV{FW_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine when CTest runs them.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
