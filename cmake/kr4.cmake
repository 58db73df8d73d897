# Shared build rules: warnings, the sanitizer tree, and helpers for modules and tests.

add_compile_options(-Wall -Wextra)
if(KR4_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Tests find the built tools and libraries through these.
set(KR4_BIN_DIR ${CMAKE_BINARY_DIR}/bin)
set(KR4_LIB_DIR ${CMAKE_BINARY_DIR}/lib)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${KR4_BIN_DIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${KR4_LIB_DIR})

# kr4_test(NAME SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s])
# One GoogleTest program registered with CTest, one CTest entry per test case.
include(GoogleTest)
function(kr4_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    KR4_BIN_DIR="${KR4_BIN_DIR}" KR4_LIB_DIR="${KR4_LIB_DIR}"
    KR4_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
endfunction()
