# Runs a check on ROOT and holds it to what the fixture expects:
#   cmake -DCHECK=<script> -DROOT=<tree> -DEXPECT=pass|fail [-DDOCS=<file>] [-DSHOWS=<text>;<text>...]
#         -P expect_check.cmake
# The check must also print every text of SHOWS, so the fault it found is the right one.
# DOCS is handed to the check as --docs <file>.
set(_docs)
if(DEFINED DOCS)
  set(_docs --docs ${DOCS})
endif()
execute_process(COMMAND ${CHECK} ${_docs} ${ROOT} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(EXPECT STREQUAL "pass" AND NOT rc EQUAL 0)
  message(FATAL_ERROR "expected ${ROOT} to pass, the check exited with ${rc}")
elseif(EXPECT STREQUAL "fail" AND NOT rc EQUAL 1)
  message(FATAL_ERROR "expected ${ROOT} to fail with exit code 1, the check exited with ${rc}")
endif()
foreach(text IN LISTS SHOWS)
  string(FIND "${out}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the check's output lacks: ${text}")
  endif()
endforeach()
