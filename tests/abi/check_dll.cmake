# cmake -DOBJDUMP=... -DDLL=zevseg.dll -DIMPORT_LIBRARY=libzevseg.dll.a -P check_dll.cmake
# Fails unless the DLL's export table names exactly the four interface
# functions, undecorated, and the DLL imports from system DLLs only.
cmake_minimum_required(VERSION 3.25)
set(expected_exports ZEV_IF_Close ZEV_IF_InImg ZEV_IF_Open ZEV_IF_OutData) # sorted
set(allowed_imports kernel32.dll msvcrt.dll)

if(NOT EXISTS "${IMPORT_LIBRARY}")
  message(FATAL_ERROR "no import library at ${IMPORT_LIBRARY}")
endif()
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed: ${rc}")
endif()

# The export names follow the "[Ordinal/Name Pointer] Table" heading, one a
# line as "[   0] NAME", up to the next blank line.
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(([ \t]+\\[[ 0-9]+\\] [^\n]*\n)*)" table "${dump}")
string(REGEX REPLACE "[ \t]+\\[[ 0-9]+\\] ([^\n]*)\n" "\\1;" exports "${CMAKE_MATCH_1}")
list(FILTER exports EXCLUDE REGEX "^$")
list(SORT exports)
if(NOT exports STREQUAL expected_exports)
  message(FATAL_ERROR "exports: '${exports}', expected '${expected_exports}'")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" names "${dump}")
set(imports)
foreach(name IN LISTS names)
  string(REGEX REPLACE "^DLL Name: " "" dll "${name}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" dll)
  list(APPEND imports "${dll}")
  if(NOT dll IN_LIST allowed_imports)
    message(FATAL_ERROR "${DLL} imports from ${dll}; only ${allowed_imports} are allowed")
  endif()
endforeach()
if(NOT imports)
  message(FATAL_ERROR "no imports found in the dump of ${DLL}")
endif()
message(STATUS "exports: ${exports}; imports: ${imports}")
