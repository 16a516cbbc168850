# TAVLO_SANITIZE instruments every target made from here on, the engines included: the thread
# sanitizer only sees the synchronisation of the engines' thread pool in instrumented code
# (their barrier has a variant for it), and under the address and undefined-behaviour
# sanitizers the engines run clean and about as fast.
if(TAVLO_SANITIZE STREQUAL "")
  return()
endif()
if(NOT TAVLO_SANITIZE MATCHES "^(address,undefined|thread)$")
  message(FATAL_ERROR "TAVLO_SANITIZE must be empty, \"address,undefined\" or \"thread\"")
endif()

add_compile_options(-fsanitize=${TAVLO_SANITIZE} -fno-omit-frame-pointer)
if(TAVLO_SANITIZE MATCHES "undefined")
  # The first undefined behaviour ends the test instead of scrolling by in its output.
  add_compile_options(-fno-sanitize-recover=all)
endif()
add_link_options(-fsanitize=${TAVLO_SANITIZE})
