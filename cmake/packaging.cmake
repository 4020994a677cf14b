# What a release is made of: the version, revision and notices the programs
# print, the files a Debian system wants beside the programs, and the Debian
# package. The version is the one set by project() in the top-level file.

# kel_build_info: the header kel_build_info.h (version, git revision, notices).
# It is written at every build, so a new commit shows without a fresh configure.
set(KEL_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(KEL_BUILD_INFO_COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
  -DVERSION=${PROJECT_VERSION} -DOUTPUT=${KEL_GENERATED_DIR}/kel_build_info.h
  -P ${CMAKE_SOURCE_DIR}/cmake/build_info.cmake)
execute_process(COMMAND ${KEL_BUILD_INFO_COMMAND})
add_custom_target(kel_build_info_header COMMAND ${KEL_BUILD_INFO_COMMAND}
  BYPRODUCTS ${KEL_GENERATED_DIR}/kel_build_info.h VERBATIM)
add_library(kel_build_info INTERFACE)
target_include_directories(kel_build_info INTERFACE ${KEL_GENERATED_DIR})
add_dependencies(kel_build_info kel_build_info_header)

# The release script reads the version from here rather than parse CMake.
file(WRITE ${CMAKE_BINARY_DIR}/kel-version.txt "${PROJECT_VERSION}\n")

if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

set(KEL_MAINTAINER "KEL developers <dev@kel.invalid>")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/CHANGELOG.md)

# The lines of FILE, empty ones kept. ";", "[" and "]" stand as placeholders,
# since CMake's lists split on the first and pair up the other two;
# kel_unescape puts them back.
function(kel_read_lines file out)
  file(READ ${file} text)
  string(REPLACE ";" "<sc>" text "${text}")
  string(REPLACE "[" "<lb>" text "${text}")
  string(REPLACE "]" "<rb>" text "${text}")
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE "\n" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(kel_unescape var)
  set(text "${${var}}")
  string(REPLACE "<sc>" ";" text "${text}")
  string(REPLACE "<lb>" "[" text "${text}")
  string(REPLACE "<rb>" "]" text "${text}")
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

# debian/copyright in the machine-readable format, its licence text taken
# from LICENSE so the two cannot drift apart.
function(kel_write_debian_copyright out)
  kel_read_lines(${CMAKE_SOURCE_DIR}/LICENSE lines)
  # The first two lines are the title and the copyright line, said above.
  list(SUBLIST lines 4 -1 body)
  set(text "")
  foreach(line IN LISTS body)
    if(line STREQUAL "")
      string(APPEND text " .\n")
    else()
      string(APPEND text " ${line}\n")
    endif()
  endforeach()
  kel_unescape(text)
  file(WRITE ${out}
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: kel
Upstream-Contact: ${KEL_MAINTAINER}
Comment:
 The programs and the video module link shared libraries from other Debian
 packages, named in this package's Depends; each carries its own copyright
 file. The libraries and what their licences ask are listed in
 /usr/share/doc/kel/THIRD-PARTY.md. Where the video module kel-video-ffmpeg.so
 links Debian's FFmpeg, which Debian builds under the GPL version 2 or later,
 the module as a whole is distributed under those terms; KEL's own files stay
 under the licence below.

Files: *
Copyright: 2026 KEL developers
License: Expat

License: Expat
${text}")
endfunction()

# The Debian changelog of this native package, from CHANGELOG.md: one entry
# per released version, newest first, its items wrapped to 80 columns.
function(kel_debian_changelog_entry out version date items)
  execute_process(COMMAND date -u -R -d "${date}"
    OUTPUT_VARIABLE stamp OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "CHANGELOG.md: ${version} has a date date(1) cannot read: ${date}")
  endif()
  set(text "kel (${version}) unstable; urgency=medium\n\n")
  foreach(item IN LISTS items)
    string(REPLACE "`" "" item "${item}")
    string(REGEX REPLACE "[ ]+" ";" words "${item}")
    set(line "  *")
    foreach(word IN LISTS words)
      string(LENGTH "${line} ${word}" width)
      if(width GREATER 79 AND NOT line MATCHES "^ *\\*?$")
        string(APPEND text "${line}\n")
        set(line "   ")
      endif()
      string(APPEND line " ${word}")
    endforeach()
    string(APPEND text "${line}\n")
  endforeach()
  string(APPEND text "\n -- ${KEL_MAINTAINER}  ${stamp}\n")
  kel_unescape(text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(kel_write_debian_changelog out)
  kel_read_lines(${CMAKE_SOURCE_DIR}/CHANGELOG.md lines)
  set(entries "")
  set(version "")
  set(found_current FALSE)
  # A sentinel heading closes the last release.
  list(APPEND lines "## <lb>end<rb> - 1970-01-01")
  foreach(line IN LISTS lines)
    if(line MATCHES "^## <lb>([^<]+)<rb>( - ([0-9-]+))?")
      set(next_version "${CMAKE_MATCH_1}")
      set(next_date "${CMAKE_MATCH_3}")
      if(version AND NOT version STREQUAL "Unreleased")
        if(item)
          list(APPEND items "${item}")
        endif()
        kel_debian_changelog_entry(entry "${version}" "${date}" "${items}")
        string(APPEND entries "${entry}\n")
        if(version STREQUAL PROJECT_VERSION)
          set(found_current TRUE)
        endif()
      endif()
      set(version "${next_version}")
      set(date "${next_date}")
      set(items "")
      set(item "")
    elseif(line MATCHES "^- (.*)")
      if(item)
        list(APPEND items "${item}")
      endif()
      set(item "${CMAKE_MATCH_1}")
    elseif(item AND line MATCHES "^  +(.*)")
      string(APPEND item " ${CMAKE_MATCH_1}")
    else()
      if(item)
        list(APPEND items "${item}")
      endif()
      set(item "")
    endif()
  endforeach()
  if(NOT found_current)
    message(WARNING "CHANGELOG.md has no heading for version ${PROJECT_VERSION}; "
      "the Debian changelog will not match the package")
  endif()
  string(STRIP "${entries}" entries)
  file(WRITE ${out} "${entries}\n")
endfunction()

set(KEL_DEBIAN_DIR ${KEL_GENERATED_DIR}/debian)
kel_write_debian_copyright(${KEL_DEBIAN_DIR}/copyright)
kel_write_debian_changelog(${KEL_DEBIAN_DIR}/changelog)
# gzip -n keeps the name and time out, so the same changelog gives the same bytes.
execute_process(COMMAND gzip -9nf ${KEL_DEBIAN_DIR}/changelog RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip could not compress the Debian changelog")
endif()

install(FILES docs/kel.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${KEL_DEBIAN_DIR}/copyright ${KEL_DEBIAN_DIR}/changelog.gz THIRD-PARTY.md
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kel)

# The Debian package: `cpack -G DEB` in the build folder, or scripts/release.sh.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${KEL_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Font slot 0 is Tahoma; Wine's free face of that name is the one the player looks for.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-wine)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "presentation engine for disk-magazine style invitations")
set(CPACK_PACKAGE_DESCRIPTION "KEL plays a party invitation from one data file: justified multi-column
pages that cross-fade, animated buttons, a credits scroller, bouncing ticker
letters, a slideshow, a status line and a countdown, with MP3 streams,
tracker modules and AHX tunes playing behind it.
.
The package holds the player kel, the packer kelpack, which builds data
files and single-file invitations, ahx2wav, which renders AHX tunes to
WAV files, and kel-lsp, the language server that gives authors' editors the
checker's findings, completion and the documentation of every command.")
# Compressed manual pages and programs without .comment: Debian's wishes, which
# a plain install need not follow.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/debian_staging.cmake)
set(CPACK_KEL_STRIP ${CMAKE_STRIP})
include(CPack)
