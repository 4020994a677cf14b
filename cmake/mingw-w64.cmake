# Cross toolchain: 64-bit Windows programs with Debian's MinGW-w64 (posix threads,
# so std::thread and std::mutex work), linked statically so each .exe stands alone.
# KEL_WINDOWS_PREFIX is the folder of the cross-built libraries (scripts/build-windows.sh).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw}-windres)
set(CMAKE_AR ${mingw}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${mingw}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT KEL_WINDOWS_PREFIX AND DEFINED ENV{KEL_WINDOWS_PREFIX})
  set(KEL_WINDOWS_PREFIX $ENV{KEL_WINDOWS_PREFIX})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KEL_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw} ${KEL_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

# pkg-config sees only the cross-built libraries, with the libraries they need
# themselves, since everything links statically.
if(KEL_WINDOWS_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} ${KEL_WINDOWS_PREFIX}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  set(PKG_CONFIG_ARGN --static)
endif()

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Tests registered with add_test run under Wine.
find_program(KEL_WINE wine)
if(KEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KEL_WINE})
endif()
