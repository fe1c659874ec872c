# cmake -DPROGRAM=... -DREFERENCE=file -P compare_output.cmake
# Fails unless the program succeeds and prints exactly the reference file.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${PROGRAM} OUTPUT_VARIABLE output RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} failed: ${rc}")
endif()
file(READ "${REFERENCE}" reference)
if(NOT output STREQUAL reference)
  message(FATAL_ERROR "the output differs from ${REFERENCE}\nexpected:\n${reference}\nprinted:\n${output}")
endif()
string(REGEX MATCHALL "\n" lines "${output}")
list(LENGTH lines count)
message(STATUS "${count} lines as in ${REFERENCE}")
