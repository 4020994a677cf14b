# Cross toolchain: WebAssembly with Debian's emscripten, single-threaded, linked
# statically. KEL_WEB_PREFIX is the folder of the libraries built for it
# (scripts/build-web.sh).
# Programs for Node run under node itself: emcmake's emulator flag makes node 20 exit
# at once, so every try_run would fail.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/node CACHE FILEPATH "")
# Emscripten.cmake asks emcc for its versions (a Python start each) whenever a
# configuration check reads it again; build-web.sh asks once.
if(DEFINED ENV{KEL_EMSCRIPTEN_VERSION} AND DEFINED ENV{KEL_CLANG_VERSION})
  set(EMSCRIPTEN_VERSION $ENV{KEL_EMSCRIPTEN_VERSION})
  set(CMAKE_C_COMPILER_VERSION $ENV{KEL_CLANG_VERSION})
  set(CMAKE_CXX_COMPILER_VERSION $ENV{KEL_CLANG_VERSION})
endif()
if(NOT KEL_EMSCRIPTEN_ROOT)
  set(KEL_EMSCRIPTEN_ROOT /usr/share/emscripten)
endif()
include(${KEL_EMSCRIPTEN_ROOT}/cmake/Modules/Platform/Emscripten.cmake)

if(NOT KEL_WEB_PREFIX AND DEFINED ENV{KEL_WEB_PREFIX})
  set(KEL_WEB_PREFIX $ENV{KEL_WEB_PREFIX})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KEL_WEB_PREFIX KEL_EMSCRIPTEN_ROOT)
if(KEL_WEB_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${KEL_WEB_PREFIX})
  # pkg-config sees only the libraries built for the web, with the libraries they need
  # themselves, since everything links statically.
  set(ENV{PKG_CONFIG_LIBDIR} ${KEL_WEB_PREFIX}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  set(PKG_CONFIG_ARGN --static)
endif()
