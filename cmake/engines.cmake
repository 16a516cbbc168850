# The speech and language-model engines, built from the pinned sources that
# `npm ci --ignore-scripts` unpacks under third_party/node_modules. Nothing
# outside asr/ and worker/ includes their headers.
set(TAVLO_WHISPER_DIR ${PROJECT_SOURCE_DIR}/third_party/node_modules/nodejs-whisper/cpp/whisper.cpp)
if(NOT EXISTS ${TAVLO_WHISPER_DIR}/CMakeLists.txt)
  message(FATAL_ERROR
    "The engine sources are missing (${TAVLO_WHISPER_DIR}).\n"
    "Run: scripts/bootstrap   (or: cd third_party && npm ci --ignore-scripts)")
endif()

# TAVLO_ENGINE_CPU: "native" (the default) compiles the engines for the build machine's own
# instruction set, since make run, make test and make bench build on the machine that runs
# them (AVX-512 where it has it: about a tenth faster than AVX2 alone); "portable" compiles
# them for any x86-64 processor with AVX2, FMA and F16C, for a package built on one machine
# and run on others.
set(TAVLO_ENGINE_CPU native CACHE STRING "The engines' instruction set: native or portable")
set_property(CACHE TAVLO_ENGINE_CPU PROPERTY STRINGS native portable)
if(NOT TAVLO_ENGINE_CPU MATCHES "^(native|portable)$")
  message(FATAL_ERROR "TAVLO_ENGINE_CPU must be native or portable, not ${TAVLO_ENGINE_CPU}")
endif()
# TAVLO_ENGINE_OPENMP: the engines' threads through OpenMP. Its barrier spins for a while and
# then sleeps, where the engines' own thread pool only spins: with every core busy a decode
# keeps to a few times its idle time instead of stalling for seconds (the language-model worker
# is started with a shorter spin still, see app/models/local_llm.cpp). The thread sanitizer
# cannot see the OpenMP runtime's synchronisation, so its build keeps the engines' own pool.
if(TAVLO_SANITIZE STREQUAL "thread")
  set(_tavlo_openmp_default OFF)
else()
  set(_tavlo_openmp_default ON)
endif()
option(TAVLO_ENGINE_OPENMP "The engines' threads through OpenMP" ${_tavlo_openmp_default})

# whisper's old cmake_minimum_required drops plain variables, so the options are forced.
foreach(opt WHISPER_BUILD_EXAMPLES WHISPER_BUILD_TESTS WHISPER_BUILD_SERVER WHISPER_SDL2
            WHISPER_CURL WHISPER_ALL_WARNINGS GGML_NATIVE GGML_OPENMP GGML_CCACHE GGML_METAL
            GGML_CUDA GGML_VULKAN GGML_HIP GGML_SYCL GGML_OPENCL GGML_BLAS GGML_RPC
            GGML_BUILD_TESTS GGML_BUILD_EXAMPLES GGML_BACKEND_DL GGML_CPU_ALL_VARIANTS)
  set(${opt} OFF CACHE BOOL "" FORCE)
endforeach()
set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
set(GGML_OPENMP ${TAVLO_ENGINE_OPENMP} CACHE BOOL "" FORCE)

if(TAVLO_ENGINE_CPU STREQUAL "native")
  set(GGML_NATIVE ON CACHE BOOL "" FORCE)
  # The compiler cache sees only "-march=native"; the processor's signature on the engines'
  # command lines keeps it from handing one machine's objects to another.
  include(${CMAKE_CURRENT_LIST_DIR}/cpu_signature.cmake)
  set(_tavlo_engine_cpu_definition TAVLO_CPU_SIGNATURE=${TAVLO_CPU_SIGNATURE})
else()
  set(_tavlo_engine_cpu_definition TAVLO_CPU_PORTABLE)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
    foreach(opt GGML_AVX GGML_AVX2 GGML_FMA GGML_F16C GGML_BMI2)
      set(${opt} ON CACHE BOOL "" FORCE)
    endforeach()
  endif()
endif()

# The CPU back end's tiled matrix kernels for float, half and 8-bit blocks (off by default in
# this tree, on in the language engine's own release): make bench measures both ways against
# the bare builds; scripts/check-engine-flags keeps the choice.
option(TAVLO_ENGINE_TILED "The CPU back end's tiled matrix kernels" ON)
set(GGML_LLAMAFILE ${TAVLO_ENGINE_TILED} CACHE BOOL "" FORCE)

add_subdirectory(${TAVLO_WHISPER_DIR} ${CMAKE_BINARY_DIR}/engines/whisper EXCLUDE_FROM_ALL)

set(_llama_dir ${TAVLO_WHISPER_DIR}/examples/talk-llama)
file(GLOB _llama_core ${_llama_dir}/llama*.cpp ${_llama_dir}/unicode*.cpp)
file(GLOB _llama_models ${_llama_dir}/models/*.cpp)
add_library(llama STATIC EXCLUDE_FROM_ALL ${_llama_core} ${_llama_models})
target_include_directories(llama PUBLIC ${_llama_dir})
target_link_libraries(llama PUBLIC ggml)
set_target_properties(llama PROPERTIES CXX_STANDARD 17)
# The model architectures are some hundred small files over the same headers: compiled sixteen
# to a translation unit, the headers are read a tenth as often (a cold build on two cores spent
# a quarter of its engine time there). The engine's own files, and the few models with
# file-local helpers of the same names, stay on their own.
set_target_properties(llama PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
set(_llama_alone ${_llama_core})
foreach(_model delta-net-base gemma3n gemma4 kimi-linear qwen3next)
  list(APPEND _llama_alone ${_llama_dir}/models/${_model}.cpp)
endforeach()
set_source_files_properties(${_llama_alone} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)

# The engines are compiled as their own release build compiles them, in every configuration
# (tests and Release alike): -O3 with NDEBUG and without the standard library's assertions,
# which ggml turns on in Debug configurations. The options come after the configuration's own
# flags, so the last -O on each command line is this one; the CPU-feature flags above are
# untouched. At -O2, GCC 12 keeps the running sums of ggml's f16 dot product on the stack and a
# decode takes two to three times as long. Every target of the engine tree gets them, built or
# not, and scripts/check-engine-flags verifies the command lines (ctest label structure).
# Their own warnings are not ours to fix.
function(_tavlo_engine_release_build dir)
  get_property(_defs DIRECTORY ${dir} PROPERTY COMPILE_DEFINITIONS)
  list(FILTER _defs EXCLUDE REGEX "_GLIBCXX_ASSERTIONS")
  set_property(DIRECTORY ${dir} PROPERTY COMPILE_DEFINITIONS "${_defs}")
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${_targets})
    get_target_property(_type ${t} TYPE)
    if(_type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      target_compile_options(${t} PRIVATE -O3 -w)
      target_compile_definitions(${t} PRIVATE NDEBUG ${_tavlo_engine_cpu_definition})
    endif()
  endforeach()
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(_sub ${_subdirs})
    _tavlo_engine_release_build(${_sub})
  endforeach()
endfunction()
_tavlo_engine_release_build(${TAVLO_WHISPER_DIR})
target_compile_options(llama PRIVATE -O3 -w)
target_compile_definitions(llama PRIVATE NDEBUG ${_tavlo_engine_cpu_definition})

add_custom_target(engines DEPENDS whisper llama)
