# Makes the man pages of zevseg and of each of its subcommands from their
# --help text with help2man, so that they never drift from the program.
# Run at build time: cmake -DTOOL=... -DHELP2MAN=... -DVERSION=... -DOUT_DIR=... -P
file(REMOVE_RECURSE ${OUT_DIR})
file(MAKE_DIRECTORY ${OUT_DIR})

execute_process(COMMAND ${TOOL} --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TOOL} --help failed")
endif()
# The subcommands are listed as "  NAME   description" under "Subcommands:".
string(REGEX MATCH "Subcommands:\n(  [^\n]+\n)+" listing "${help}")
string(REGEX MATCHALL "\n  [a-z][a-z0-9-]*[ ]+[^\n]+" entries "${listing}")
set(names)
set(descriptions)
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^\n  ([a-z][a-z0-9-]*)[ ]+(.*)$" "\\1" name "${entry}")
  string(REGEX REPLACE "^\n  ([a-z][a-z0-9-]*)[ ]+(.*)$" "\\2" description "${entry}")
  list(APPEND names ${name})
  list(APPEND descriptions "${description}")
endforeach()
if(NOT names)
  message(FATAL_ERROR "no subcommands in the help of ${TOOL}")
endif()

set(see_also ".BR zevseg (1)")
foreach(name IN LISTS names)
  string(APPEND see_also ",\n.BR zevseg-${name} (1)")
endforeach()
file(WRITE ${OUT_DIR}/see-also.h2m "[SEE ALSO]\n${see_also}\n.PP\nThe report's format: docs/json.md in the source tree.\n")

function(make_page program page description)
  execute_process(COMMAND ${HELP2MAN} --no-info --version-string=${VERSION} --name=${description}
      --include=${OUT_DIR}/see-also.h2m --output=${OUT_DIR}/${page}.1 ${program}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "help2man failed for ${program}")
  endif()
endfunction()

make_page(${TOOL} zevseg "segment scanned pages into areas for MRC compression")
foreach(name description IN ZIP_LISTS names descriptions)
  # "Segment image files ..." reads "zevseg-segment - segment image files ...".
  string(SUBSTRING "${description}" 0 1 first)
  string(SUBSTRING "${description}" 1 -1 rest)
  string(TOLOWER "${first}" first)
  set(description "${first}${rest}")
  make_page("${TOOL} ${name}" zevseg-${name} "${description}")
endforeach()
file(REMOVE ${OUT_DIR}/see-also.h2m)
