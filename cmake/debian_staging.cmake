# Run by CPack on the staged files before it packs them (CPACK_PRE_BUILD_SCRIPTS):
# what Debian wants and a plain install does not do. gzip -n and strip give the
# same bytes for the same build.
set(stage "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")

file(GLOB_RECURSE pages "${stage}/*/share/man/man*/*.[1-9]")
if(NOT pages)
  message(FATAL_ERROR "no manual pages under ${stage}")
endif()
foreach(page IN LISTS pages)
  execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${page}")
  endif()
endforeach()

# The compiler's name and version in .comment serve no one at run time, in the
# programs or in the video module.
file(GLOB programs "${stage}/*/bin/*" "${stage}/*/lib*/kel/*.so" "${stage}/*/lib*/*/kel/*.so")
foreach(program IN LISTS programs)
  execute_process(COMMAND "${CPACK_KEL_STRIP}" --remove-section=.comment "${program}"
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "strip failed on ${program}")
  endif()
endforeach()
