# Cross-building for 64-bit Windows with Debian's mingw-w64 toolchain, posix thread model
# (the win32 model has no std::thread). Libraries come from the prefix given as
# SHIFTOVER_WIN_PREFIX (or the environment variable of the same name) and from the
# toolchain's own folder; nothing is ever taken from the build machine's /usr.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_AR ${triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${triple}-ranlib CACHE FILEPATH "")

if(NOT SHIFTOVER_WIN_PREFIX AND DEFINED ENV{SHIFTOVER_WIN_PREFIX})
  set(SHIFTOVER_WIN_PREFIX $ENV{SHIFTOVER_WIN_PREFIX})
endif()
# try_compile projects read this file again and need the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SHIFTOVER_WIN_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
if(SHIFTOVER_WIN_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${SHIFTOVER_WIN_PREFIX})
  # pkg-config sees only the cross-built libraries.
  set(ENV{PKG_CONFIG_LIBDIR} ${SHIFTOVER_WIN_PREFIX}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
