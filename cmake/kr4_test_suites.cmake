# Run after a test program is built (cmake -P): lists its GoogleTest cases and writes OUT, the
# CTest file with one entry NAME.SUITE per costly test suite that runs the suite's cases in one
# process, and one entry NAME.short_suites for those measured short. Inputs: NAME, PROGRAM, DIR
# (working folder), TIMEOUT (seconds a case may take), LABELS, LONG (SUITE=SECONDS,...: the
# suites that take that long on a busy machine), SERIAL (SUITE,...: suites that share one lock,
# so that they never run at the same time), COSTS (a file of "ENTRY SECONDS" lines: the entries'
# measured cost; 0 for a suite that shares the short entry), ALONE (SUITE,...: suites that run with no other test beside them), SKIPPED (the
# exit code of a run that skipped a case and failed none: CTest shows the entry as not run).
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
  WORKING_DIRECTORY "${DIR}" OUTPUT_VARIABLE listing ERROR_VARIABLE errors
  RESULT_VARIABLE result TIMEOUT 60)
if(NOT result EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "${PROGRAM} cannot list its tests (${result}):\n${errors}")
endif()

# "Suite.  # TypeParam = ..." opens a suite; "  Case  # GetParam() = ..." is one of its cases.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(cases_${suite} 0)
  elseif(line MATCHES "^  [^ ]" AND DEFINED suite)
    math(EXPR cases_${suite} "${cases_${suite}} + 1")
  endif()
endforeach()

# A suite's entry may take the case limit once per case, up to three times over, so
# a hung case still ends the run soon. An entry costs the seconds it was measured to take, else a
# long suite's stated seconds, else a second more than the costliest measured entry (a new suite
# may be long, and started last it would run on alone; a short one started first costs nothing),
# or its number of cases where nothing was measured: CTest starts the costliest first, until its
# own measure of this tree's runs takes over.
set(measured "\n")
if(EXISTS "${COSTS}")
  file(READ "${COSTS}" measured)
  string(PREPEND measured "\n")
  string(APPEND measured "\n")
endif()
set(unmeasured 0)
string(REGEX MATCHALL "\n[^# \n]+ [0-9]+" costs "${measured}")
foreach(line IN LISTS costs)
  string(REGEX MATCH "[0-9]+$" seconds "${line}")
  if(seconds GREATER_EQUAL unmeasured)
    math(EXPR unmeasured "${seconds} + 1")
  endif()
endforeach()
# entry(ENTRY FILTER CASES COST [SUITE]): one entry; SUITE, when given, may be SERIAL or ALONE.
set(text "")
function(entry name filter cases cost)
  set(times ${cases})
  if(times GREATER 3)
    set(times 3)
  endif()
  math(EXPR limit "${TIMEOUT} * ${times}")
  set(suite "${ARGN}")
  if(suite AND ",${LONG}," MATCHES ",${suite}=([0-9]+),")
    math(EXPR long_limit "${CMAKE_MATCH_1} * 2")
    if(long_limit GREATER limit)
      set(limit ${long_limit})
    endif()
  endif()
  string(FIND "${measured}" "\n${name} " at)
  if(at GREATER_EQUAL 0)
    string(SUBSTRING "${measured}" ${at} 400 line)
    string(REGEX MATCH "^\n[^ ]+ ([0-9]+)" line "${line}")
    set(cost ${CMAKE_MATCH_1})
  endif()
  string(APPEND text
    "add_test([==[${name}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${DIR}]==]"
    " TIMEOUT ${limit} COST ${cost} SKIP_RETURN_CODE ${SKIPPED}")
  if(LABELS)
    string(REPLACE "," ";" labels "${LABELS}")
    string(APPEND text " LABELS [==[${labels}]==]")
  endif()
  if(suite AND ",${SERIAL}," MATCHES ",${suite},")
    string(APPEND text " RESOURCE_LOCK [==[${NAME}.serial]==]")
  endif()
  if(suite AND ",${ALONE}," MATCHES ",${suite},")
    string(APPEND text " RUN_SERIAL TRUE")
  endif()
  string(APPEND text ")\n")
  set(text "${text}" PARENT_SCOPE)
endfunction()

# A suite named LONG, SERIAL or ALONE that the program does not hold would lose its place, its
# lock or its solitude without a word (a renamed suite): the build fails instead.
string(REPLACE "," ";" named "${LONG},${SERIAL},${ALONE}")
foreach(listed IN LISTS named)
  string(REGEX REPLACE "=.*" "" listed "${listed}")
  list(FIND suites "${listed}" at)
  if(listed AND at LESS 0)
    file(REMOVE "${OUT}")
    message(FATAL_ERROR "${NAME} has no test suite ${listed}, which its kr4_test names (LONG, SERIAL or ALONE)")
  endif()
endforeach()

# A suite the costs file measured under its least seconds ("ENTRY 0"), and run as every suite
# may be, shares one process with the program's other such suites: the sanitized process's start
# (a fifth of a CPU second) would cost more than most of them take. Their entry's measure then
# stands for all. A suite the file does not name is new: it runs on its own until measured, so
# that a slow one is never hidden among the short.
set(short_suites)
set(short_cases 0)
foreach(suite IN LISTS suites)
  set(cases ${cases_${suite}})
  set(cost ${cases})
  if(unmeasured GREATER 0)
    set(cost ${unmeasured})
  endif()
  if(",${LONG}," MATCHES ",${suite}=([0-9]+),")
    set(cost ${CMAKE_MATCH_1})
  endif()
  string(FIND "${measured}" "\n${NAME}.${suite} 0\n" at)
  if(at GREATER_EQUAL 0 AND NOT ",${LONG},${SERIAL},${ALONE}," MATCHES ",${suite}[=,]")
    list(APPEND short_suites "${suite}")
    math(EXPR short_cases "${short_cases} + ${cases}")
    continue()
  endif()
  entry("${NAME}.${suite}" "${suite}.*" ${cases} ${cost} "${suite}")
endforeach()
# Unmeasured, their entry costs a second a suite, as each was measured to take less than two.
list(LENGTH short_suites short_count)
if(short_count EQUAL 1)
  entry("${NAME}.${short_suites}" "${short_suites}.*" ${short_cases} 1)
elseif(short_count GREATER 1)
  list(TRANSFORM short_suites APPEND ".*")
  list(JOIN short_suites ":" filter)
  entry("${NAME}.short_suites" "${filter}" ${short_cases} ${short_count})
endif()
# Written aside and renamed into place: a ctest of the same tree that starts meanwhile (the test
# command builds a program beside the doc test) reads the old file or the new, never half of one.
file(WRITE "${OUT}.part" "${text}")
file(RENAME "${OUT}.part" "${OUT}")
