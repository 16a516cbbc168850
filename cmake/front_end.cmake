# The web front end (ui/) as a build step of `tavlo`: type-check and build it with Vite into
# the build folder, then compress the output into the C++ source of the executable's asset
# table. The npm tree comes from scripts/bootstrap (npm ci from ui/package-lock.json).
find_program(TAVLO_NODE node REQUIRED)
set(TAVLO_UI_DIR ${PROJECT_SOURCE_DIR}/ui)
set(TAVLO_UI_DIST ${CMAKE_BINARY_DIR}/ui/dist CACHE INTERNAL "")
set(TAVLO_GENERATED_UI ${CMAKE_BINARY_DIR}/generated/ui CACHE INTERNAL "")
if(NOT EXISTS ${TAVLO_UI_DIR}/node_modules/vite/package.json)
  message(FATAL_ERROR "The front end's npm packages are missing: run scripts/bootstrap (make run or make test do).")
endif()

# The front end's command types, made from the same list as the core's command table; the
# type check holds every wrapper to them.
set(TAVLO_COMMANDS_TS ${TAVLO_GENERATED_UI}/commands.ts CACHE INTERNAL "")
add_custom_command(
  OUTPUT ${TAVLO_COMMANDS_TS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TAVLO_GENERATED_UI}
  COMMAND ${CMAKE_COMMAND} -DDEF=${PROJECT_SOURCE_DIR}/app/bridge/registry/commands.def -DOUT=${TAVLO_COMMANDS_TS}
          -P ${PROJECT_SOURCE_DIR}/cmake/commands_ts.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/app/bridge/registry/commands.def ${PROJECT_SOURCE_DIR}/cmake/commands_ts.cmake
  COMMENT "Writing the front end's command types"
  VERBATIM)
add_custom_target(ui_command_types ALL DEPENDS ${TAVLO_COMMANDS_TS})

# The type check reads the generated event names and command types of this build folder.
set(_ui_tsconfig ${CMAKE_BINARY_DIR}/ui/tsconfig.json)
file(WRITE ${_ui_tsconfig}.in
     "{\n  \"extends\": \"${TAVLO_UI_DIR}/tsconfig.json\",\n"
     "  \"compilerOptions\": {\n    \"typeRoots\": [\"${TAVLO_UI_DIR}/node_modules/@types\"],\n"
     "    \"paths\": { \"@generated/*\": [\"${TAVLO_GENERATED_UI}/*\"] }\n  }\n}\n")
configure_file(${_ui_tsconfig}.in ${_ui_tsconfig} COPYONLY)

file(GLOB_RECURSE _ui_sources CONFIGURE_DEPENDS ${TAVLO_UI_DIR}/src/*)
set(_ui_stamp ${CMAKE_BINARY_DIR}/ui/dist.stamp)
add_custom_command(
  OUTPUT ${_ui_stamp}
  COMMAND ${TAVLO_NODE} node_modules/typescript/bin/tsc --noEmit -p ${_ui_tsconfig}
  COMMAND ${CMAKE_COMMAND} -E env TAVLO_GENERATED_UI=${TAVLO_GENERATED_UI}
          ${TAVLO_NODE} node_modules/vite/bin/vite.js build --outDir ${TAVLO_UI_DIST} --emptyOutDir --logLevel warn
  COMMAND ${CMAKE_COMMAND} -E touch ${_ui_stamp}
  WORKING_DIRECTORY ${TAVLO_UI_DIR}
  DEPENDS ${_ui_sources} ${TAVLO_UI_DIR}/index.html ${TAVLO_UI_DIR}/overlay.html ${TAVLO_UI_DIR}/vite.config.ts
          ${TAVLO_UI_DIR}/tsconfig.json ${TAVLO_UI_DIR}/package-lock.json ${_ui_tsconfig} ${TAVLO_EVENTS_TS}
          ${TAVLO_COMMANDS_TS}
  COMMENT "Building the web front end"
  VERBATIM)

set(_ui_table ${CMAKE_BINARY_DIR}/ui/embedded_front_end.cpp)
add_custom_command(
  OUTPUT ${_ui_table}
  COMMAND ${TAVLO_NODE} ${TAVLO_UI_DIR}/scripts/embed-assets.mjs ${TAVLO_UI_DIST} ${_ui_table}
  DEPENDS ${_ui_stamp} ${TAVLO_UI_DIR}/scripts/embed-assets.mjs
  COMMENT "Compressing the web front end into the asset table"
  VERBATIM)
add_custom_target(ui_front_end DEPENDS ${_ui_table})

add_library(tavlo_front_end STATIC ${_ui_table})
target_include_directories(tavlo_front_end PRIVATE ${PROJECT_SOURCE_DIR})
add_dependencies(tavlo_front_end ui_front_end)
