# Shared build rules: warnings, the sanitizer tree, and helpers for modules and tests.

add_compile_options(-Wall -Wextra)
if(KR4_FUZZ)
  # Coverage for libFuzzer in every library; only the fuzz programs link the fuzzer itself.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(KR4_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Tests find the built tools and libraries through these.
set(KR4_BIN_DIR ${CMAKE_BINARY_DIR}/bin)
set(KR4_LIB_DIR ${CMAKE_BINARY_DIR}/lib)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${KR4_BIN_DIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${KR4_LIB_DIR})

# kr4_test(NAME SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s] [SERIAL])
# One GoogleTest program registered with CTest, one CTest entry per test case.
# SERIAL: the cases run alone (real-time tests that a loaded machine would starve).
include(GoogleTest)
function(kr4_test name)
  cmake_parse_arguments(T "SERIAL" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    KR4_BIN_DIR="${KR4_BIN_DIR}" KR4_LIB_DIR="${KR4_LIB_DIR}"
    KR4_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(serial FALSE)
  if(T_SERIAL)
    set(serial TRUE)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}" RUN_SERIAL ${serial})
endfunction()

# Per-instruction-set source files are named after their set and built with its flags.
function(kr4_isa_flags)
  foreach(src IN LISTS ARGN)
    if(src MATCHES "_avx2\\.cpp$")
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-mavx2;-mfma")
    elseif(src MATCHES "_sse41\\.cpp$")
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-msse4.1")
    elseif(src MATCHES "_ssse3\\.cpp$")
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-mssse3")
    endif()
  endforeach()
endfunction()

# kr4_module(NAME [DIRS subdir...] [LIBS lib...] [TEST_LIBS lib...])
# One static library from the *.cpp of this folder and of the listed subfolders,
# exporting the source root as its include root; tests/*_test.cpp become one test
# program NAME_tests. Several people can add files to a module without touching this file.
function(kr4_module name)
  cmake_parse_arguments(M "" "" "DIRS;LIBS;TEST_LIBS" ${ARGN})
  set(patterns ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(dir IN LISTS M_DIRS)
    list(APPEND patterns ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${patterns})
  if(NOT sources)
    return()  # nothing written yet
  endif()
  kr4_isa_flags(${sources})
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${M_LIBS})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  if(tests)
    file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_helpers.cpp)
    kr4_test(${name}_tests SOURCES ${tests} ${helpers} LIBS ${name} ${M_TEST_LIBS})
  endif()
endfunction()

# kr4_com_library(NAME SOURCES ... [LIBS ...] [EXPORTS name...])
# A component library: a shared library that defines its class table
# `kr4ComServer` (com/server.h) and gets the in-process server entry points.
# Only DllGetClassObject, DllCanUnloadNow, DllRegisterServer, DllUnregisterServer,
# DllMain and the listed EXPORTS are visible outside; everything else stays
# local, so libraries that compile in the same code never share its state.
function(kr4_com_library name)
  cmake_parse_arguments(C "" "" "SOURCES;LIBS;EXPORTS" ${ARGN})
  set(names DllGetClassObject DllCanUnloadNow DllRegisterServer DllUnregisterServer DllMain ${C_EXPORTS})
  list(JOIN names "; " exported)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
  file(WRITE ${script} "{\n  global: ${exported};\n  local: *;\n};\n")
  kr4_isa_flags(${C_SOURCES})
  add_library(${name} SHARED ${C_SOURCES} ${CMAKE_SOURCE_DIR}/platform/com/server_exports.cpp)
  target_link_libraries(${name} PRIVATE com ${C_LIBS})
  target_link_options(${name} PRIVATE -Wl,--version-script=${script})
  set_target_properties(${name} PROPERTIES LINK_DEPENDS ${script})
endfunction()

# Adds every subfolder of the current folder that has a CMakeLists.txt, in name
# order: one program, test group or benchmark per subfolder.
function(kr4_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
