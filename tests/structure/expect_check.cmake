# Runs the include-cycle check on ROOT and holds it to what the fixture expects:
#   cmake -DCHECK=<script> -DROOT=<tree> -DEXPECT=pass|fail [-DSHOWS=<text>;<text>...] -P expect_check.cmake
# A failing check must also print every text of SHOWS, so the cycle it found is the right one.
execute_process(COMMAND ${CHECK} ${ROOT} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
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
