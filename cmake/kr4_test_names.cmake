# kr4_test_suites_defined(NAME SOURCES... NAMES suite...): fails the configure when a suite
# that LONG, SERIAL or ALONE names is defined by no source of the program (TEST or TEST_F for
# SUITE, INSTANTIATE_TEST_SUITE_P for PREFIX/SUITE): a renamed suite would lose its place, its
# lock or its solitude without a word. The build checks them again against the program's list.
function(kr4_test_suites_defined name)
  cmake_parse_arguments(S "" "" "SOURCES;NAMES" ${ARGN})
  set(text "")
  foreach(source IN LISTS S_SOURCES)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE path)
    file(READ ${path} body)
    string(APPEND text "${body}")
  endforeach()
  set(gap "[ \t\r\n]*")
  foreach(listed IN LISTS S_NAMES)
    string(REGEX REPLACE "=.*" "" suite "${listed}")
    if(suite MATCHES "^([A-Za-z0-9_]+)/([A-Za-z0-9_]+)$")
      set(pattern "INSTANTIATE_TEST_SUITE_P\\(${gap}${CMAKE_MATCH_1}${gap},${gap}${CMAKE_MATCH_2}${gap},")
    else()
      set(pattern "TEST(_F)?\\(${gap}${suite}${gap},")
    endif()
    if(NOT text MATCHES "${pattern}")
      message(FATAL_ERROR "kr4_test(${name}) names the test suite ${suite} (LONG, SERIAL or "
                          "ALONE), which none of its sources defines")
    endif()
  endforeach()
endfunction()
