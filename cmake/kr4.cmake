# Shared build rules: warnings, the sanitizer tree, and helpers for modules and tests.

add_compile_options(-Wall -Wextra)
if(KR4_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Built with clang, the sanitizer tree is also the fuzz tree: the fuzz programs are
# libFuzzer programs linking the objects the tests use (tests/fuzz).
set(KR4_LIBFUZZER OFF)
if(KR4_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(KR4_LIBFUZZER ON)
  add_link_options(-fuse-ld=lld)
  # The sanitizer runtime as a shared library, as g++ links it: a library loaded by a
  # bare name is then looked up for our own code, not with the program's run path.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.asan-x86_64.so
                  OUTPUT_VARIABLE runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  cmake_path(GET runtime PARENT_PATH runtime_dir)
  # libFuzzer itself, linked as an archive: -fsanitize=fuzzer would name the C++ library
  # ahead of the shared sanitizer runtime, which must come first.
  set(KR4_LIBFUZZER_ARCHIVE ${runtime_dir}/libclang_rt.fuzzer-x86_64.a)
  add_link_options(-shared-libasan LINKER:-rpath,${runtime_dir})
endif()

# Tests find the built tools and libraries through these.
set(KR4_BIN_DIR ${CMAKE_BINARY_DIR}/bin)
set(KR4_LIB_DIR ${CMAKE_BINARY_DIR}/lib)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${KR4_BIN_DIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${KR4_LIB_DIR})

# The GoogleTest headers, precompiled once for every test program of the sanitizer tree (the
# programs' own compile definitions may only add to the ones it is built with: none).
function(_kr4_test_pch)
  if(NOT TARGET kr4_test_pch)
    # A program, so that its header is compiled for programs (position-independent executables).
    file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/kr4_test_pch.cpp CONTENT "int main() { return 0; }\n")
    add_executable(kr4_test_pch ${CMAKE_BINARY_DIR}/kr4_test_pch.cpp)
    target_link_libraries(kr4_test_pch PRIVATE GTest::gtest GTest::gmock)
    target_compile_options(kr4_test_pch PRIVATE -O0)
    target_precompile_headers(kr4_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  endif()
endfunction()

# The exit code of a test run that skipped a case and failed none (tests/test_main): CTest shows
# the entry as not run.
set(KR4_TEST_SKIPPED 77)

# The standard headers most of the tree's code includes, precompiled once for each set of
# code-generation flags in the sanitizer tree and reused by every library and program built with
# that set: parsing them again in every file took about half of the tree's compile time.
set(KR4_SHARED_PCH_HEADERS <algorithm> <array> <atomic> <chrono> <cstdint> <cstdio> <cstdlib>
    <cstring> <functional> <map> <memory> <mutex> <ostream> <string> <string_view> <system_error>
    <unordered_map> <utility> <vector>)

# The targets of DIR and its subfolders.
function(_kr4_targets_under out dir)
  get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _kr4_targets_under(more ${sub})
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The precompiled-header target for a program or a library (position-independent executable or
# shared code) built with OPTIONS, made on first use.
function(_kr4_shared_pch out type options)
  set(kind library)
  if(type STREQUAL "EXECUTABLE")
    set(kind program)
  endif()
  string(SHA1 flags "${options}")
  string(SUBSTRING ${flags} 0 8 flags)
  set(name kr4_pch_${kind}_${flags})
  if(NOT TARGET ${name})
    set(source ${CMAKE_BINARY_DIR}/kr4_pch.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "int main() { return 0; }\n")
    if(kind STREQUAL "program")
      add_executable(${name} EXCLUDE_FROM_ALL ${source})
    else()
      add_library(${name} OBJECT EXCLUDE_FROM_ALL ${source})
    endif()
    target_compile_options(${name} PRIVATE ${options})
    target_precompile_headers(${name} PRIVATE ${KR4_SHARED_PCH_HEADERS})
  endif()
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# The sources to a unit, for libraries and test programs alike: sixteen in the check tree (a
# quarter less CPU time than eight, for the libraries and for the test cases), eight in the
# release tree (where g++ -O3 took no less time for sixteen).
set(KR4_UNITY_BATCH 8)
if(KR4_SANITIZE)
  set(KR4_UNITY_BATCH 16)
endif()

# In both trees, each library's sources are compiled in units, as the test cases are: the
# project's headers and the templates its files share are then parsed and optimised once per
# unit, not once per file (a library of one source is left as it is). A source built with flags
# of its own compiles alone. Names at file scope (unnamed namespaces, static functions, macros)
# must then differ within a library, or the source is kept out with SKIP_UNITY_BUILD_INCLUSION
# and a reason.
function(_kr4_unity_library target type)
  get_target_property(sources ${target} SOURCES)
  list(LENGTH sources count)
  if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$"
     AND count GREATER 1)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KR4_UNITY_BATCH})
  endif()
endfunction()

# Compiles the libraries in units (above: in the release tree too, where it took a quarter off the
# build's CPU time) and gives every target of the sanitizer tree that has no precompiled header of its own the
# shared one for its flags; run once every target is defined (the fuzz programs add flags to the
# libraries they link).
function(kr4_tree_units)
  _kr4_targets_under(targets ${CMAKE_SOURCE_DIR})
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$"
       OR target MATCHES "^kr4_pch_")
      continue()
    endif()
    _kr4_unity_library(${target} ${type})
    if(NOT KR4_SANITIZE)
      continue()
    endif()
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(options ${target} COMPILE_OPTIONS)
    if(own OR reused)
      continue()
    endif()
    if(NOT options)
      set(options "")
    endif()
    _kr4_shared_pch(pch ${type} "${options}")
    target_precompile_headers(${target} REUSE_FROM ${pch})
  endforeach()
endfunction()

# kr4_build_without(NAME FOLDER): a target that builds what the default build does, but the
# targets defined under FOLDER (and the ones only they need).
function(kr4_build_without name folder)
  _kr4_targets_under(targets ${CMAKE_SOURCE_DIR})
  cmake_path(ABSOLUTE_PATH folder BASE_DIRECTORY ${CMAKE_SOURCE_DIR} NORMALIZE)
  set(wanted)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(excluded ${target} EXCLUDE_FROM_ALL)
    get_target_property(dir ${target} SOURCE_DIR)
    cmake_path(IS_PREFIX folder ${dir} NORMALIZE under)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$"
       AND NOT excluded AND NOT under)
      list(APPEND wanted ${target})
    endif()
  endforeach()
  add_custom_target(${name})
  add_dependencies(${name} ${wanted})
endfunction()

# kr4_built_only(FOLDER): in the check tree, the targets defined under FOLDER are only built, to
# show that they compile and link without warning, never run: unoptimised, in a third of the time.
function(kr4_built_only folder)
  if(KR4_SANITIZE)
    _kr4_targets_under(targets ${CMAKE_SOURCE_DIR}/${folder})
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
        target_compile_options(${target} PRIVATE -O0)
      endif()
    endforeach()
  endif()
endfunction()

# kr4_test_only(TARGET...): the release tree (the user's first build, and the demo's) builds
# what a user runs and the benchmarks; its test programs, checkers and fixtures are built only
# when named, which halves its build. The tests run in the check tree.
function(kr4_test_only)
  if(NOT KR4_SANITIZE)
    set_target_properties(${ARGN} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endfunction()

# kr4_test_sources(NAME SOURCES...): adds sources to the test program NAME. A test helper
# (*_helpers.cpp, or a source given the property KR4_TEST_HELPER in its folder) is an object
# library compiled once for every program that uses it: test programs, probes and benchmarks.
function(kr4_test_sources name)
  foreach(source IN LISTS ARGN)
    get_source_file_property(helper ${source} KR4_TEST_HELPER)
    if(NOT source MATCHES "_helpers\\.cpp$" AND NOT helper)
      target_sources(${name} PRIVATE ${source})
      if(KR4_SANITIZE AND NOT source MATCHES "_test\\.cpp$")
        set_property(SOURCE ${source} APPEND PROPERTY COMPILE_OPTIONS -O2)
        set_property(SOURCE ${source} PROPERTY SKIP_PRECOMPILE_HEADERS ON)
      endif()
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE OUTPUT_VARIABLE path)
    cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE relative)
    string(MAKE_C_IDENTIFIER "kr4_helper_${relative}" library)
    if(NOT TARGET ${library})
      add_library(${library} OBJECT ${path})
      kr4_test_only(${library})
      target_include_directories(${library} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/platform)
      target_link_libraries(${library} PRIVATE GTest::gtest GTest::gmock)
      target_compile_definitions(${library} PRIVATE
        KR4_BIN_DIR="${KR4_BIN_DIR}" KR4_LIB_DIR="${KR4_LIB_DIR}" KR4_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    endif()
    target_link_libraries(${name} PRIVATE ${library})
  endforeach()
endfunction()

# kr4_test(NAME SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s] [REALTIME] [RELEASE]
#          [LONG SUITE=s ...] [SERIAL SUITE ...] [ALONE SUITE ...])
# One GoogleTest program registered with CTest, one CTest entry NAME.SUITE per costly test
# suite and one, NAME.short_suites, for the rest: a process start under the sanitizers costs
# about a fifth of a CPU second, more than most suites, so cases share one. TIMEOUT is the time one case may take.
# REALTIME: real-time suites that a loaded machine would starve, labelled "realtime":
# scripts/test runs them after the others, together (they mostly wait).
# LONG: suites that take about s seconds on a busy machine: they start first, and may take
# twice that. SERIAL: suites that never run at the same time as one another (heavy real-time
# work that would starve each other). ALONE: suites that run with no other test beside them
# (they load the machine on purpose, which would starve the real-time suites beside them).
# RELEASE: a program whose chain must run at a user's build's speed (the sanitizers make it many
# times slower): its entries are registered in the release tree only, where scripts/test builds
# and runs it as a stage of its own; the check tree builds it (no warning) but lists none.
set(KR4_TEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/kr4_test_suites.cmake)
# The seconds the costly entries were measured to take (scripts/test-costs writes them).
set(KR4_TEST_COSTS ${CMAKE_CURRENT_LIST_DIR}/test_costs.txt)
# kr4_measured_cost(TEST...): a plain add_test entry costs its measured seconds, as kr4_test's
# entries do; else CTest starts it last, where a long one runs on alone.
function(kr4_measured_cost)
  file(STRINGS ${KR4_TEST_COSTS} lines REGEX "^[^# ]+ [0-9]+$")
  foreach(test IN LISTS ARGN)
    foreach(line IN LISTS lines)
      if(line MATCHES "^${test} ([0-9]+)$")
        set_tests_properties(${test} PROPERTIES COST ${CMAKE_MATCH_1})
      endif()
    endforeach()
  endforeach()
endfunction()
include(${CMAKE_CURRENT_LIST_DIR}/kr4_test_names.cmake)
function(kr4_test name)
  cmake_parse_arguments(T "REALTIME;RELEASE" "TIMEOUT" "SOURCES;LIBS;LABELS;LONG;SERIAL;ALONE" ${ARGN})
  kr4_test_suites_defined(${name} SOURCES ${T_SOURCES} NAMES ${T_LONG} ${T_SERIAL} ${T_ALONE})
  add_executable(${name})
  kr4_test_only(${name})
  kr4_test_sources(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} kr4_test_main kr4_test_support GTest::gtest GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    KR4_BIN_DIR="${KR4_BIN_DIR}" KR4_LIB_DIR="${KR4_LIB_DIR}"
    KR4_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(KR4_SANITIZE)
    # The test cases (*_test.cpp) are compiled unoptimised, in a third of the time, with
    # GoogleTest's headers parsed once for the whole tree. Helpers, where the measuring loops
    # are, and the code under test keep the tree's optimisation.
    target_compile_options(${name} PRIVATE -O0)
    _kr4_test_pch()
    target_precompile_headers(${name} REUSE_FROM kr4_test_pch)
  endif()
  # The case files are compiled in units, as the libraries are: the headers, GoogleTest's
  # machinery and the standard templates they share are then compiled once per unit, not once
  # per file (half the time). A file's helpers stay in its unnamed namespace: their names must
  # differ in a program.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KR4_UNITY_BATCH})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(T_REALTIME)
    list(APPEND T_LABELS realtime)
  endif()
  if(T_RELEASE AND KR4_SANITIZE)
    return()
  endif()
  # The suites are listed once the program is built; CTest reads them through a
  # file that stands in for a program not built yet.
  set(suites ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake)
  list(JOIN T_LABELS "," labels)
  list(JOIN T_LONG "," long)
  list(JOIN T_SERIAL "," serial)
  list(JOIN T_ALONE "," alone)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D NAME=${name} -D PROGRAM=$<TARGET_FILE:${name}> -D DIR=${CMAKE_CURRENT_BINARY_DIR}
            -D OUT=${suites} -D TIMEOUT=${T_TIMEOUT} -D LABELS=${labels} -D LONG=${long}
            -D SERIAL=${serial} -D ALONE=${alone} -D SKIPPED=${KR4_TEST_SKIPPED}
            -D COSTS=${KR4_TEST_COSTS}
            -P ${KR4_TEST_SUITES_SCRIPT}
    BYPRODUCTS ${suites} VERBATIM)
  set(include ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
  # Rewritten only when it changes: a ctest of the tree may read it while the tree is configured
  # again (the test command builds a program beside the doc test).
  string(CONCAT text
    "if(EXISTS [==[${suites}]==])\n  include([==[${suites}]==])\n"
    "else()\n  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\nendif()\n")
  file(CONFIGURE OUTPUT ${include} CONTENT "${text}" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include})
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
    if(src MATCHES "_(avx2|sse41|ssse3)\\.cpp$")
      # A precompiled header is only taken by code built for the same instruction set.
      set_source_files_properties(${src} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
    if(src MATCHES "_sse2\\.cpp$")
      # A variant names its helpers as its plain twin does: it compiles alone, as the other sets'.
      set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# kr4_module(NAME [DIRS subdir...] [FILES file...] [FACE header...] [LIBS lib...] [USES module...]
#            [TEST_LIBS lib...] [TEST_USES module...] [TEST_INSIDE module...] [TEST_FACE header...])
# One static library from the *.cpp of this folder and of the listed subfolders,
# exporting the source root as its include root; tests/*_test.cpp become one test
# program NAME_tests. Several people can add files to a module without touching this file.
# The module owns this folder and the FILES in subfolders that another module states as its own.
# FACE names the headers other modules may include (see kr4_face); the tests are the
# module NAME_tests, which may reach inside NAME and the TEST_INSIDE modules (the ones
# it builds on, as a stand-in or a fixture) and offers TEST_FACE to other tests.
function(kr4_module name)
  cmake_parse_arguments(M "" "" "DIRS;FILES;FACE;LIBS;USES;TEST_LIBS;TEST_USES;TEST_INSIDE;TEST_FACE" ${ARGN})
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
  kr4_face(${name} DIRS . FILES ${M_FILES} FACE ${M_FACE} USES ${M_USES})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  if(tests)
    file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_helpers.cpp)
    kr4_test(${name}_tests SOURCES ${tests} ${helpers} LIBS ${name} ${M_TEST_LIBS})
    kr4_face(${name}_tests DIRS tests FACE ${M_TEST_FACE} INSIDE ${name} ${M_TEST_INSIDE} USES ${M_TEST_USES})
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
  file(CONFIGURE OUTPUT ${script} CONTENT "{\n  global: ${exported};\n  local: *;\n};\n" @ONLY)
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

# Module faces, in the manner of a DLL's export and import lists: every module states
# where it is built which files are its own, its face (the headers other modules may
# include) and the modules it uses. kr4_write_faces() writes the statements to
# <build>/module_faces.txt, which tests/layering holds every #include of the tree to.
#
# kr4_face(NAME [DIRS folder...] [FILES file...] [FACE header...] [TARGETS target...]
#          [USES module...] [INSIDE module...])
#   DIRS    folders it owns with their subfolders, unless a subfolder is another
#           module's (default: this folder, when no FILES are given)
#   FILES   files (globs) it owns inside a folder of another module
#   FACE    headers (globs) other modules may include; a module's other headers are its own
#   TARGETS the targets it builds (default: the target NAME); the modules they link are its uses
#   USES    modules it uses without linking them (their headers only, or reached at run time)
#   INSIDE  modules whose every header it may include: only for tests and benchmarks
# Paths are relative to the folder of the CMakeLists.txt that states them.
function(kr4_face name)
  cmake_parse_arguments(F "" "" "DIRS;FILES;FACE;TARGETS;USES;INSIDE" ${ARGN})
  get_property(modules GLOBAL PROPERTY KR4_FACE_MODULES)
  if(name IN_LIST modules)
    message(FATAL_ERROR "kr4_face: module ${name} is stated twice")
  endif()
  if(NOT F_TARGETS)
    set(F_TARGETS ${name})
  endif()
  if(NOT F_DIRS AND NOT F_FILES)
    set(F_DIRS .)
  endif()
  set(lines "module ${name}")
  foreach(dir IN LISTS F_DIRS)
    cmake_path(ABSOLUTE_PATH dir BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE OUTPUT_VARIABLE path)
    cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${CMAKE_SOURCE_DIR})
    string(REGEX REPLACE "/$" "" path "${path}")
    list(APPEND lines "dir ${path}")
  endforeach()
  _kr4_face_files(files FILES file ${F_FILES})
  _kr4_face_files(face FACE face ${F_FACE})
  list(APPEND lines ${files} ${face})
  foreach(used IN LISTS F_USES)
    list(APPEND lines "uses ${used}")
  endforeach()
  foreach(inside IN LISTS F_INSIDE)
    list(APPEND lines "inside ${inside}")
  endforeach()
  set_property(GLOBAL APPEND PROPERTY KR4_FACE_MODULES ${name})
  set_property(GLOBAL PROPERTY KR4_FACE_${name}_LINES "${lines}")
  set_property(GLOBAL PROPERTY KR4_FACE_${name}_TARGETS "${F_TARGETS}")
endfunction()

# Manifest lines "<kind> <path>" for the files the globs name; a glob that names no file is a mistake.
function(_kr4_face_files out keyword kind)
  set(lines)
  foreach(pattern IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${pattern})
    if(NOT found)
      message(FATAL_ERROR "kr4_face: ${keyword} ${pattern} names no file in ${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
    list(SORT found)
    foreach(file IN LISTS found)
      list(APPEND lines "${kind} ${file}")
    endforeach()
  endforeach()
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# kr4_forbid_use(USER USED...): module USER may use none of the USED modules, whatever its
# statements say; the layering check fails on a stated or linked use of one.
function(kr4_forbid_use user)
  foreach(used IN LISTS ARGN)
    set_property(GLOBAL APPEND PROPERTY KR4_FORBIDDEN_USES "forbid ${user} ${used}")
  endforeach()
endfunction()

# Writes the manifest once every module is stated: the folders includes are found in
# (the including file's own folder first, then these roots), build trees to pass over,
# and each module with the modules its targets link added to its uses.
set(KR4_INCLUDE_ROOTS . platform)
function(kr4_write_faces)
  get_property(modules GLOBAL PROPERTY KR4_FACE_MODULES)
  foreach(module IN LISTS modules)
    get_property(targets GLOBAL PROPERTY KR4_FACE_${module}_TARGETS)
    foreach(target IN LISTS targets)
      if(TARGET ${target})
        set_property(TARGET ${target} PROPERTY KR4_MODULE ${module})
      endif()
    endforeach()
  endforeach()
  set(text "root ${CMAKE_SOURCE_DIR}\n")
  foreach(root IN LISTS KR4_INCLUDE_ROOTS)
    string(APPEND text "include ${root}\n")
  endforeach()
  get_property(forbidden GLOBAL PROPERTY KR4_FORBIDDEN_USES)
  foreach(line IN LISTS forbidden)
    string(APPEND text "${line}\n")
  endforeach()
  foreach(module IN LISTS modules)
    get_property(lines GLOBAL PROPERTY KR4_FACE_${module}_LINES)
    _kr4_linked_modules(linked ${module})
    foreach(line IN LISTS lines linked)
      string(APPEND text "${line}\n")
    endforeach()
  endforeach()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/module_faces.txt CONTENT "${text}" @ONLY)
endfunction()

# "uses" lines for the stated modules that the module's targets link.
function(_kr4_linked_modules out module)
  get_property(targets GLOBAL PROPERTY KR4_FACE_${module}_TARGETS)
  set(used)
  foreach(target IN LISTS targets)
    if(TARGET ${target})
      get_target_property(libraries ${target} LINK_LIBRARIES)
      foreach(library IN LISTS libraries)
        if(TARGET ${library})
          get_target_property(other ${library} KR4_MODULE)
          if(other AND NOT other STREQUAL module)
            list(APPEND used "uses ${other}")
          endif()
        endif()
      endforeach()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES used)
  set(${out} "${used}" PARENT_SCOPE)
endfunction()
