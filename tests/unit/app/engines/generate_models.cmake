# Writes the whisper models the loading tests place under the names the loader looks for:
# cmake -DGEN=<generator> -DOUT=<dir> -P generate_models.cmake
file(MAKE_DIRECTORY ${OUT})
foreach(pair "medium.bin|medium model speaks" "small.bin|small model speaks")
  string(REPLACE "|" ";" parts "${pair}")
  list(GET parts 0 file)
  list(GET parts 1 text)
  execute_process(COMMAND ${GEN} scripted ${OUT}/${file} "${text}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "generating ${file} failed (${rc})")
  endif()
endforeach()
