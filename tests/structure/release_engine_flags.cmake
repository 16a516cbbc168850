# Configures a Release tree of SOURCE in TREE (configure only, nothing is built) and runs the
# engine-flag check on its compile commands:
#   cmake -DCHECK=<script> -DSOURCE=<checkout> -DTREE=<build folder> -P release_engine_flags.cmake
file(REMOVE_RECURSE ${TREE})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${TREE} -G Ninja -DCMAKE_BUILD_TYPE=Release
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring a Release tree failed (${rc}):\n${out}${err}")
endif()
execute_process(COMMAND ${CHECK} ${TREE}/compile_commands.json --cpu-features
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE_RECURSE ${TREE})
message("${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the Release tree's engine flags are wrong")
endif()
