# Adds every sub-folder of DIR that has a CMakeLists.txt.
function(kel_add_children dir)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# Adds the .cpp files of the calling folder to TARGET, except those listed.
function(kel_glob_sources target)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(skip ${ARGN})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${skip})
  endforeach()
  if(NOT sources)
    set(sources ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  target_sources(${target} PRIVATE ${sources})
endfunction()

# Tests, benchmarks and fuzzers share tests/support/, included from the source root.
function(kel_support_includes target)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
endfunction()

# What every test runs with, so that a plain `ctest` in a build folder needs nothing
# exported: SDL's dummy drivers (tests that want a real display set their own), the
# sanitizers' options for the build's kind, and a temporary folder inside the build.
set(KEL_TEST_TMPDIR ${CMAKE_BINARY_DIR}/test-tmp)
file(MAKE_DIRECTORY ${KEL_TEST_TMPDIR})
set(KEL_TEST_ENVIRONMENT
  "KEL_BINARY_DIR=set:${CMAKE_BINARY_DIR}"
  "TMPDIR=set:${KEL_TEST_TMPDIR}"
  "SDL_VIDEODRIVER=set:dummy"
  "SDL_AUDIODRIVER=set:dummy")
if(KEL_SANITIZE)
  list(APPEND KEL_TEST_ENVIRONMENT
    "ASAN_OPTIONS=set:detect_leaks=1:abort_on_error=1"
    "LSAN_OPTIONS=set:suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
    "UBSAN_OPTIONS=set:print_stacktrace=1:halt_on_error=1")
endif()
if(KEL_THREAD_SANITIZE)
  list(APPEND KEL_TEST_ENVIRONMENT
    "TSAN_OPTIONS=set:halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp")
endif()

# The environment above for tests added with add_test.
function(kel_test_environment)
  foreach(test ${ARGN})
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT_MODIFICATION ${KEL_TEST_ENVIRONMENT})
  endforeach()
endfunction()

# kel_test(NAME LIBS lib... [ALONE filter]): one GoogleTest program from the folder's .cpp
# files; the tests ALONE matches run while no other test does (real-time ones).
function(kel_test name)
  cmake_parse_arguments(ARG "" "ALONE" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${sources})
  kel_support_includes(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    KEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KEL_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set(properties)
  foreach(entry ${KEL_TEST_ENVIRONMENT})
    list(APPEND properties ENVIRONMENT_MODIFICATION ${entry})
  endforeach()
  if(ARG_ALONE)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${ARG_ALONE}"
      PROPERTIES ${properties})
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${ARG_ALONE}"
      PROPERTIES ${properties} RUN_SERIAL TRUE)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  endif()
endfunction()

# kel_bench(NAME LIBS lib...): one Google Benchmark program from the folder's .cpp files.
function(kel_bench name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(WIN32)  # benchmarks of POSIX processes
    list(FILTER sources EXCLUDE REGEX "_posix\\.cpp$")
  endif()
  add_executable(${name} ${sources})
  kel_support_includes(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  target_compile_definitions(${name} PRIVATE KEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endfunction()

# kel_fuzzer(NAME SOURCE file LIBS lib...): one libFuzzer target.
function(kel_fuzzer name)
  cmake_parse_arguments(ARG "" "SOURCE" "LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCE})
  kel_support_includes(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(kel_fuzzers ${name})
  set_property(GLOBAL APPEND PROPERTY KEL_FUZZERS ${name})
endfunction()

# kel_windows_program(TARGET DESCRIPTION [GUI]): the manifest every program carries on
# Windows (UTF-8 as the code page of paths and arguments), the project's icon drawn
# from docs/kel.svg, and version information that Explorer shows; GUI programs open
# no console window.
function(kel_windows_program target description)
  if(NOT WIN32)
    return()
  endif()
  set(KEL_MANIFEST ${CMAKE_SOURCE_DIR}/cmake/windows/program.manifest)
  set(KEL_ICON ${CMAKE_BINARY_DIR}/windows/kel.ico)
  set(KEL_PROGRAM ${target})
  set(KEL_DESCRIPTION ${description})
  if(NOT TARGET kel_windows_icon)
    find_program(KEL_RSVG_CONVERT rsvg-convert REQUIRED)
    find_program(KEL_IMAGEMAGICK_CONVERT convert REQUIRED)
    set(svg ${CMAKE_SOURCE_DIR}/docs/kel.svg)
    set(pngs "")
    foreach(size 16 24 32 48 64 256)
      set(png ${CMAKE_BINARY_DIR}/windows/kel-${size}.png)
      add_custom_command(OUTPUT ${png}
        COMMAND ${KEL_RSVG_CONVERT} -w ${size} -h ${size} ${svg} -o ${png}
        DEPENDS ${svg} VERBATIM)
      list(APPEND pngs ${png})
    endforeach()
    add_custom_command(OUTPUT ${KEL_ICON}
      COMMAND ${KEL_IMAGEMAGICK_CONVERT} ${pngs} ${KEL_ICON}
      DEPENDS ${pngs} VERBATIM)
    add_custom_target(kel_windows_icon DEPENDS ${KEL_ICON})
  endif()
  configure_file(${CMAKE_SOURCE_DIR}/cmake/windows/program.rc.in
    ${CMAKE_BINARY_DIR}/windows/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/windows/${target}.rc)
  set_source_files_properties(${CMAKE_BINARY_DIR}/windows/${target}.rc PROPERTIES
    OBJECT_DEPENDS "${KEL_ICON};${KEL_MANIFEST}")
  add_dependencies(${target} kel_windows_icon)
  if("GUI" IN_LIST ARGN)
    set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
  endif()
endfunction()
