# TAVLO_SANITIZE instruments every target made from here on: our libraries, the tools and the
# tests. The engines are already defined (engines.cmake comes first) and stay uninstrumented:
# they are third-party, optimised even in Debug builds, and a decode under the thread
# sanitizer is too slow for the dictation tests. Calls into them are still checked on our side.
if(TAVLO_SANITIZE STREQUAL "")
  return()
endif()
if(NOT TAVLO_SANITIZE MATCHES "^(address,undefined|thread)$")
  message(FATAL_ERROR "TAVLO_SANITIZE must be empty, \"address,undefined\" or \"thread\"")
endif()

set(_flags -fsanitize=${TAVLO_SANITIZE} -fno-omit-frame-pointer)
if(TAVLO_SANITIZE MATCHES "undefined")
  # The first undefined behaviour ends the test instead of scrolling by in its output.
  list(APPEND _flags -fno-sanitize-recover=all)
endif()
add_compile_options(${_flags})
add_link_options(-fsanitize=${TAVLO_SANITIZE})
