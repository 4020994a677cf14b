# Run at every build (cmake -P): writes the header with the version, the git
# revision of the source and the notices the programs print. configure_file
# rewrites it only when its text changes, so an unchanged tree rebuilds nothing.
# In: SOURCE_DIR, VERSION, OUTPUT.

# The revision: git when the source is a checkout of its own, else the one
# git archive wrote into cmake/revision.txt.
set(revision "")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel
    WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE top RESULT_VARIABLE rc
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  # A tree unpacked inside some other checkout must not take that one's revision.
  if(rc EQUAL 0 AND top)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" source)
  endif()
  if(rc EQUAL 0 AND top STREQUAL source)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=12 HEAD
      WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE revision
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} --no-optional-locks status --porcelain
      --untracked-files=no
      WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE changes ERROR_QUIET)
    if(revision AND changes)
      string(APPEND revision "-modified")
    endif()
  endif()
endif()
if(NOT revision AND EXISTS ${SOURCE_DIR}/cmake/revision.txt)
  file(READ ${SOURCE_DIR}/cmake/revision.txt archived)
  string(STRIP "${archived}" archived)
  if(archived MATCHES "^[0-9a-f]+$")
    string(SUBSTRING "${archived}" 0 12 revision)
  endif()
endif()
if(NOT revision)
  set(revision "unknown")
endif()

file(READ ${SOURCE_DIR}/LICENSE licence)
file(READ ${SOURCE_DIR}/THIRD-PARTY.md third_party)
set(KEL_VERSION "${VERSION}")
set(KEL_REVISION "${revision}")
set(KEL_NOTICES "${licence}\n${third_party}")
configure_file(${SOURCE_DIR}/cmake/build_info.h.in ${OUTPUT} @ONLY)
