# Project-wide compile rules and helpers that build one library, test or benchmark per folder.
set(VZ_SOURCE_ROOT "${PROJECT_SOURCE_DIR}/src")

add_library(vz_options INTERFACE)
# Deterministic pixels: no contraction into FMA, no fast-math, no host-specific code.
target_compile_options(vz_options INTERFACE -ffp-contract=off -Wall -Wextra)
# Debug information compressed, and in the plain build kept beside each object rather than
# copied into every program: a hundred test programs each linking the libraries otherwise fill
# gigabytes. The sanitizer builds keep it in the programs, where any symbolizer finds their lines.
set(_vz_debug_flags -gz)
if(VZ_SANITIZE STREQUAL "")
  list(APPEND _vz_debug_flags -gsplit-dwarf)
else()
  # Line tables are all a sanitizer report or a backtrace needs (functions, inlined frames, lines);
  # full variable and type records cost the sanitizer builds a sixth of their compile time.
  list(APPEND _vz_debug_flags -g1)
endif()
set(_vz_debug_info "$<$<CONFIG:Debug,RelWithDebInfo>:${_vz_debug_flags}>")
target_compile_options(vz_options INTERFACE "${_vz_debug_info}")
target_link_options(vz_options INTERFACE "${_vz_debug_info}")
# A faster linker where the toolchain has one: a hundred test programs link the same large
# static libraries, and the default linker took twice the processor time for each.
include(CheckLinkerFlag)
foreach(_ld lld gold)
  check_linker_flag(CXX "-fuse-ld=${_ld}" VZ_LINKER_${_ld})
  if(VZ_LINKER_${_ld})
    target_link_options(vz_options INTERFACE "-fuse-ld=${_ld}")
    break()
  endif()
endforeach()
target_compile_definitions(vz_options INTERFACE QT_NO_FOREACH
  VZ_WEB_SITE="${VZ_WEB_SITE}" VZ_STORE_ID="${VZ_STORE_ID}")
if(VZ_SANITIZE STREQUAL "address")
  target_compile_options(vz_options INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=undefined
    # Recoverable only so tests/ubsan.supp can pass over AGG's headers; halt_on_error still stops on ours.
    -fsanitize-recover=shift-base -fno-omit-frame-pointer)
  target_link_options(vz_options INTERFACE -fsanitize=address,undefined)
elseif(VZ_SANITIZE STREQUAL "thread")
  target_compile_options(vz_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(vz_options INTERFACE -fsanitize=thread)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # LLVM's OpenMP runtime tells the race detector about its barriers through its archer tool,
    # so the parallel regions are checked on all threads.
    string(REGEX MATCH "^[0-9]+" _llvm_major "${CMAKE_CXX_COMPILER_VERSION}")
    find_library(VZ_ARCHER_LIBRARY archer PATHS "/usr/lib/llvm-${_llvm_major}/lib" REQUIRED)
    set(VZ_SANITIZER_TEST_PROPS ENVIRONMENT_MODIFICATION "OMP_TOOL_LIBRARIES=set:${VZ_ARCHER_LIBRARY}")
  else()
    # The race detector cannot see libgomp's barriers, so every OpenMP region with more than one
    # thread reports false races. Its tests run single-threaded here; the clang build (see
    # test.sh) and the 1-versus-N-thread byte equality tests prove the parallel code.
    set(VZ_SANITIZER_TEST_PROPS ENVIRONMENT_MODIFICATION "OMP_THREAD_LIMIT=set:1")
  endif()
elseif(NOT VZ_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VZ_SANITIZE must be empty, address or thread")
endif()
if(VZ_FUZZ)
  # The libraries under test need the coverage counters too; without them libFuzzer sees only
  # the few edges of each target's entry function and mutates blindly.
  target_compile_options(vz_options INTERFACE -fsanitize=fuzzer-no-link)
endif()

# vz_library(NAME <target> [DEPS <targets...>] [EXCLUDE <files...>] [SOURCES <files...>])
# Builds every .cpp/.h directly in the calling folder into one static library, less the
# EXCLUDE files (which a smaller library of the same folder builds); SOURCES instead of
# the folder's files.
function(vz_library)
  cmake_parse_arguments(A "" "NAME" "DEPS;EXCLUDE;SOURCES" ${ARGN})
  if(A_SOURCES)
    set(_src ${A_SOURCES})
  else()
    file(GLOB _src CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h"
         "${CMAKE_CURRENT_SOURCE_DIR}/*.qrc" "${CMAKE_CURRENT_SOURCE_DIR}/*.ui")
    foreach(_x ${A_EXCLUDE})
      list(REMOVE_ITEM _src "${CMAKE_CURRENT_SOURCE_DIR}/${_x}")
    endforeach()
  endif()
  add_library(${A_NAME} STATIC ${_src})
  target_include_directories(${A_NAME} PUBLIC "${VZ_SOURCE_ROOT}")
  target_link_libraries(${A_NAME} PUBLIC vz_options ${A_DEPS})
endfunction()

# vz_sanitizer_options(<target>)
# Compiles the default sanitizer options (suppression files for system libraries) into an
# executable: a static library member nobody references would be dropped.
function(vz_sanitizer_options target)
  target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/tests/support/sanitizer_options.cpp")
  set_source_files_properties("${PROJECT_SOURCE_DIR}/tests/support/sanitizer_options.cpp"
    TARGET_DIRECTORY ${target} PROPERTIES COMPILE_DEFINITIONS "VZ_TESTS_DIR=\"${PROJECT_SOURCE_DIR}/tests\"")
endfunction()

# Window tests and benchmarks run on an X server of their own, started for each test process
# and ended with it, so that they run side by side (see tests/support/own_display.sh).
set(VZ_OWN_DISPLAY "${PROJECT_SOURCE_DIR}/tests/support/own_display.sh")

# _vz_label_target(<target> <labels...>)
# Notes the executable under each label of its tests: vz_label_targets() makes one target per
# label that builds exactly them, for a run of one label (test.sh builds tests_threads for
# the thread-sanitizer run of -L threads).
function(_vz_label_target target)
  foreach(_label ${ARGN})
    set_property(GLOBAL APPEND PROPERTY VZ_LABELS "${_label}")
    set_property(GLOBAL APPEND PROPERTY "VZ_LABEL_TARGETS_${_label}" "${target}")
  endforeach()
endfunction()

# After every test is declared: tests_<label> for each label, and their list (test_labels.txt).
function(vz_label_targets)
  get_property(_labels GLOBAL PROPERTY VZ_LABELS)
  list(REMOVE_DUPLICATES _labels)
  foreach(_label ${_labels})
    get_property(_targets GLOBAL PROPERTY "VZ_LABEL_TARGETS_${_label}")
    add_custom_target("tests_${_label}")
    add_dependencies("tests_${_label}" ${_targets})
  endforeach()
  list(JOIN _labels "\n" _list)
  file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/test_labels.txt" CONTENT "${_list}\n")
endfunction()

# vz_test(NAME <target> [GL] [NO_QAPP] [SERIAL] [MEMORY] [TIMEOUT s] [ENVIRONMENT VAR=value] [SOURCES ...] [LIBS ...] [LABELS ...])
# Without SOURCES every *_test.cpp in the calling folder is built into the executable.
# Non-GL tests run on the offscreen platform. GL tests run each on an X server of its own, so
# they may move its pointer, hold its keys, take its focus and clipboard beside other tests.
# SERIAL, once for tests that needed the shared display alone, changes nothing now that every
# GL test has a display of its own; it is still accepted.
# MEMORY: its tests need most of the machine's memory, so no two such tests run at once.
function(vz_test)
  cmake_parse_arguments(A "GL;NO_QAPP;SERIAL;MEMORY" "NAME;TIMEOUT;ENVIRONMENT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT A_SOURCES)
    file(GLOB A_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  # The caps catch hangs, not slowness: a sanitizer runs the code several times slower, and
  # three sanitized suites at once took the window tests to 0.9 of their cap.
  if(VZ_SANITIZE)
    math(EXPR A_TIMEOUT "${A_TIMEOUT} * 3")
  endif()
  add_executable(${A_NAME} ${A_SOURCES})
  vz_sanitizer_options(${A_NAME})
  if(A_NO_QAPP)
    target_link_libraries(${A_NAME} PRIVATE vz_test_main_plain)
  elseif(A_GL)
    target_link_libraries(${A_NAME} PRIVATE vz_test_main_qapp_gl)
  else()
    target_link_libraries(${A_NAME} PRIVATE vz_test_main_qapp)
  endif()
  target_link_libraries(${A_NAME} PRIVATE vz_test_common ${A_LIBS})
  if(VZ_PCH)
    target_precompile_headers(${A_NAME} REUSE_FROM vz_test_pch)
  endif()
  set(_props TIMEOUT ${A_TIMEOUT} ${VZ_SANITIZER_TEST_PROPS})
  if(A_MEMORY)
    list(APPEND _props RESOURCE_LOCK memory)
  endif()
  if(A_GL)
    set_target_properties(${A_NAME} PROPERTIES CROSSCOMPILING_EMULATOR "${VZ_OWN_DISPLAY}")
    list(PREPEND A_LABELS gl)
    _vz_label_target(${A_NAME} ${A_LABELS})
    # Window tests are the long ones: they start first, also in a new build folder, which has
    # no record of the last run's times for the test runner to order them by.
    list(APPEND _props LABELS "${A_LABELS}" COST 10)
    # One VAR=value for the tests' environment (a GL test under the X server as it is).
    if(A_ENVIRONMENT)
      list(APPEND _props ENVIRONMENT "${A_ENVIRONMENT}")
    endif()
  else()
    list(APPEND _props ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    if(A_LABELS)
      _vz_label_target(${A_NAME} ${A_LABELS})
      list(APPEND _props LABELS "${A_LABELS}")
    endif()
  endif()
  gtest_discover_tests(${A_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${_props})
endfunction()

# vz_bench(NAME <target> [GL] [SOURCES ...] [LIBS ...])
# Without SOURCES every .cpp in the calling folder. A CTest entry runs it once, briefly.
# GL: it draws on a real window, so its entry runs on an X server of its own.
function(vz_bench)
  cmake_parse_arguments(A "GL" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT A_SOURCES)
    file(GLOB A_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  endif()
  add_executable(${A_NAME} ${A_SOURCES})
  vz_sanitizer_options(${A_NAME})
  target_link_libraries(${A_NAME} PRIVATE vz_options ${A_LIBS} vz_bench_support benchmark::benchmark)
  add_test(NAME ${A_NAME}.smoke COMMAND ${A_NAME} --vz_smoke)
  if(A_GL)
    set_target_properties(${A_NAME} PROPERTIES CROSSCOMPILING_EMULATOR "${VZ_OWN_DISPLAY}")
    _vz_label_target(${A_NAME} bench gl)
    set_tests_properties(${A_NAME}.smoke PROPERTIES ${VZ_SANITIZER_TEST_PROPS} TIMEOUT 300 LABELS "bench;gl"
      ENVIRONMENT "VZ_BENCH_SMOKE=1")
  else()
    _vz_label_target(${A_NAME} bench)
    set_tests_properties(${A_NAME}.smoke PROPERTIES ${VZ_SANITIZER_TEST_PROPS} TIMEOUT 300 LABELS bench
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VZ_BENCH_SMOKE=1")
  endif()
endfunction()

# vz_fuzz(NAME <target> SOURCES ... [LIBS ...])
# A reader's fuzz target: its sources define LLVMFuzzerTestOneInput (and may define
# LLVMFuzzerInitialize). The normal build links a main that replays the seed corpus
# tests/fuzz/corpus/<NAME>/ once as a test (label fuzz); with VZ_FUZZ=ON (clang) it links libFuzzer.
function(vz_fuzz)
  cmake_parse_arguments(A "" "NAME" "SOURCES;LIBS" ${ARGN})
  set(_corpus "${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/${A_NAME}")
  add_executable(${A_NAME} ${A_SOURCES})
  target_link_libraries(${A_NAME} PRIVATE vz_options ${A_LIBS})
  # The long fuzz runs need the same suppressions of system-library leaks as the tests.
  vz_sanitizer_options(${A_NAME})
  if(VZ_FUZZ)
    target_compile_options(${A_NAME} PRIVATE -fsanitize=fuzzer)
    target_link_options(${A_NAME} PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL APPEND PROPERTY VZ_FUZZ_TARGETS "${A_NAME}")
    set_property(GLOBAL APPEND PROPERTY VZ_FUZZ_LIST "${A_NAME}\t$<TARGET_FILE:${A_NAME}>\t${_corpus}\n")
  else()
    target_sources(${A_NAME} PRIVATE "${PROJECT_SOURCE_DIR}/tests/fuzz/replay_main.cpp")
    add_test(NAME ${A_NAME}.replay COMMAND ${A_NAME} "${_corpus}")
    _vz_label_target(${A_NAME} fuzz)
    set_tests_properties(${A_NAME}.replay PROPERTIES LABELS fuzz TIMEOUT 300
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen" ${VZ_SANITIZER_TEST_PROPS})
  endif()
endfunction()

# After every fuzz target is declared: one target that builds them all, and the list the
# fuzz run of test.sh reads (name, executable, seed folder).
function(vz_fuzz_finish)
  if(NOT VZ_FUZZ)
    return()
  endif()
  get_property(_targets GLOBAL PROPERTY VZ_FUZZ_TARGETS)
  get_property(_list GLOBAL PROPERTY VZ_FUZZ_LIST)
  string(REPLACE ";" "" _list "${_list}")
  add_custom_target(fuzz_all)
  if(_targets)
    add_dependencies(fuzz_all ${_targets})
  endif()
  file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/fuzz_targets.tsv" CONTENT "${_list}")
endfunction()
