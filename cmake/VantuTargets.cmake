# Project-wide compile rules and helpers that build one library, test or benchmark per folder.
set(VZ_SOURCE_ROOT "${PROJECT_SOURCE_DIR}/src")

add_library(vz_options INTERFACE)
# Deterministic pixels: no contraction into FMA, no fast-math, no host-specific code.
target_compile_options(vz_options INTERFACE -ffp-contract=off -Wall -Wextra)
target_compile_definitions(vz_options INTERFACE QT_NO_FOREACH
  VZ_WEB_SITE="${VZ_WEB_SITE}" VZ_STORE_ID="${VZ_STORE_ID}")
if(VZ_SANITIZE STREQUAL "address")
  target_compile_options(vz_options INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(vz_options INTERFACE -fsanitize=address,undefined)
elseif(VZ_SANITIZE STREQUAL "thread")
  target_compile_options(vz_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(vz_options INTERFACE -fsanitize=thread)
elseif(NOT VZ_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VZ_SANITIZE must be empty, address or thread")
endif()

# vz_library(NAME <target> [DEPS <targets...>])
# Builds every .cpp/.h directly in the calling folder into one static library.
function(vz_library)
  cmake_parse_arguments(A "" "NAME" "DEPS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h"
       "${CMAKE_CURRENT_SOURCE_DIR}/*.qrc" "${CMAKE_CURRENT_SOURCE_DIR}/*.ui")
  add_library(${A_NAME} STATIC ${_src})
  target_include_directories(${A_NAME} PUBLIC "${VZ_SOURCE_ROOT}")
  target_link_libraries(${A_NAME} PUBLIC vz_options ${A_DEPS})
endfunction()

# vz_test(NAME <target> [GL] [NO_QAPP] [TIMEOUT s] [SOURCES ...] [LIBS ...] [LABELS ...])
# Without SOURCES every *_test.cpp in the calling folder is built into the executable.
# Non-GL tests run on the offscreen platform; GL tests need the X server of the test command.
function(vz_test)
  cmake_parse_arguments(A "GL;NO_QAPP" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT A_SOURCES)
    file(GLOB A_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${A_NAME} ${A_SOURCES})
  if(A_NO_QAPP)
    target_link_libraries(${A_NAME} PRIVATE vz_test_main_plain)
  else()
    target_link_libraries(${A_NAME} PRIVATE vz_test_main_qapp)
  endif()
  target_link_libraries(${A_NAME} PRIVATE vz_options ${A_LIBS} GTest::gtest GTest::gmock)
  set(_env "VZ_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
  if(NOT A_GL)
    list(APPEND _env "QT_QPA_PLATFORM=offscreen")
  endif()
  if(VZ_SANITIZE STREQUAL "address")
    list(APPEND _env "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
                     "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0"
                     "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  elseif(VZ_SANITIZE STREQUAL "thread")
    list(APPEND _env "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp:halt_on_error=1:second_deadlock_stack=1")
  endif()
  set(_labels ${A_LABELS})
  if(A_GL)
    list(APPEND _labels gl)
  endif()
  gtest_discover_tests(${A_NAME} DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${A_TIMEOUT} ENVIRONMENT "${_env}" LABELS "${_labels}")
endfunction()

# vz_bench(NAME <target> [SOURCES ...] [LIBS ...])
# Without SOURCES every .cpp in the calling folder. A CTest entry runs it once, briefly.
function(vz_bench)
  cmake_parse_arguments(A "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT A_SOURCES)
    file(GLOB A_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  endif()
  add_executable(${A_NAME} ${A_SOURCES})
  target_link_libraries(${A_NAME} PRIVATE vz_options ${A_LIBS} vz_bench_support benchmark::benchmark)
  add_test(NAME ${A_NAME}.smoke COMMAND ${A_NAME} --vz_smoke)
  set_tests_properties(${A_NAME}.smoke PROPERTIES TIMEOUT 300 LABELS bench
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VZ_BENCH_SMOKE=1")
endfunction()
