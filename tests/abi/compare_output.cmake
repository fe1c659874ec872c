# cmake [-DEMULATOR=wine] -DPROGRAM=zevseg_real_page_digests [-DRAW_PAGES=DIR]
#       -DREFERENCE=file -P compare_output.cmake
# Fails unless the program (reading the raw pages of DIR when given) succeeds
# and prints exactly the reference file, line ends aside: a Windows program
# prints CR LF.
cmake_minimum_required(VERSION 3.25)
set(command ${EMULATOR} ${PROGRAM})
if(RAW_PAGES)
  list(APPEND command --raw ${RAW_PAGES})
endif()
execute_process(COMMAND ${command} OUTPUT_VARIABLE output RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${command} failed: ${rc}")
endif()
string(REPLACE "\r\n" "\n" output "${output}")
file(READ "${REFERENCE}" reference)
if(NOT output STREQUAL reference)
  message(FATAL_ERROR "the output differs from ${REFERENCE}\nexpected:\n${reference}\nprinted:\n${output}")
endif()
string(REGEX MATCHALL "\n" lines "${output}")
list(LENGTH lines count)
message(STATUS "${count} lines as in ${REFERENCE}")
