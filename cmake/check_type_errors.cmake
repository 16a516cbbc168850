# Type-checks a fixture of calls that must not compile and holds tsc to the fixture's marks:
# every line ending in "// error TSnnnn: why" must draw exactly that error, and nothing else
# may draw one (so a fixture broken for another reason, say an import gone, fails too).
#   cmake -DNODE=<node> -DTSC=<tsc.js> -DTSCONFIG=<tsconfig naming only the fixture>
#         -DFIXTURE=<fixture.ts> -P check_type_errors.cmake
cmake_minimum_required(VERSION 3.25)
foreach(_var NODE TSC TSCONFIG FIXTURE)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "check_type_errors: -D${_var}=... is missing")
  endif()
endforeach()

# The marks: "<line> <code>" for every marked line, counting empty lines too (which
# file(STRINGS) would drop).
# Semicolons and brackets would split or join CMake list items, so the scanned copies have none.
file(READ "${FIXTURE}" _source)
string(REGEX REPLACE "[][;]" "_" _source "${_source}")
string(REPLACE "\n" ";" _source_lines "${_source}")
set(_expected "")
set(_number 0)
foreach(_line IN LISTS _source_lines)
  math(EXPR _number "${_number} + 1")
  if(_line MATCHES "// error (TS[0-9]+):")
    list(APPEND _expected "${_number} ${CMAKE_MATCH_1}")
  endif()
endforeach()
if(NOT _expected)
  message(FATAL_ERROR "check_type_errors: ${FIXTURE} marks no line")
endif()

execute_process(
  COMMAND ${NODE} ${TSC} --noEmit --pretty false -p ${TSCONFIG}
  RESULT_VARIABLE _rc
  OUTPUT_VARIABLE _out
  ERROR_VARIABLE _out)
if(_rc EQUAL 0)
  message(FATAL_ERROR "check_type_errors: tsc accepted ${FIXTURE}, which holds calls it must refuse")
endif()

# The errors: "<line> <code>" for every error tsc reports in the fixture; an error anywhere
# else is a fault of its own.
get_filename_component(_name "${FIXTURE}" NAME)
string(REGEX REPLACE "[][;]" "_" _scanned "${_out}")
string(REPLACE "\n" ";" _out_lines "${_scanned}")
set(_reported "")
set(_faults "")
foreach(_line IN LISTS _out_lines)
  if(_line MATCHES "^(.*)\\(([0-9]+),[0-9]+\\): error (TS[0-9]+):")
    get_filename_component(_file "${CMAKE_MATCH_1}" NAME)
    if(_file STREQUAL _name)
      list(APPEND _reported "${CMAKE_MATCH_2} ${CMAKE_MATCH_3}")
    else()
      list(APPEND _faults "an error outside the fixture: ${_line}")
    endif()
  elseif(_line MATCHES "error TS[0-9]+")
    list(APPEND _faults "an error of the whole project: ${_line}")
  endif()
endforeach()

foreach(_mark IN LISTS _expected)
  if(NOT _mark IN_LIST _reported)
    list(APPEND _faults "line ${_mark} expected, not reported")
  endif()
endforeach()
foreach(_error IN LISTS _reported)
  if(NOT _error IN_LIST _expected)
    list(APPEND _faults "line ${_error} reported, not marked")
  endif()
endforeach()
if(_faults)
  list(JOIN _faults "\n  " _faults)
  message(FATAL_ERROR "check_type_errors: ${FIXTURE}:\n  ${_faults}\ntsc said:\n${_out}")
endif()
list(LENGTH _expected _count)
message(STATUS "tsc refused all ${_count} marked calls of ${_name} and nothing else")
