# Lists the tests that the last CTest run in BUILD skipped, each with its
# reason: the message of GTEST_SKIP(), or the text behind "skipped: " in the
# test's output. CTest itself shows a skip's reason only with -V.
cmake_minimum_required(VERSION 3.25)

# With CI set, a skip that is not allowed there fails: the CI machine has
# every tool the tests need (root, ptrace, mount, user 65534, setfacl), so a
# skip there means a test of signals, faults or full disks silently stopped
# running. The skips allowed in CI, each quoted as "Test.Name: why it may skip there":
set(AllowedInCI
    # (none)
)
set(log ${BUILD}/Testing/Temporary/LastTest.log)
if(NOT EXISTS ${log})
    message("  no test has run in ${BUILD}")
    return()
endif()
file(READ ${log} text)
set(report "")
set(skipped "")
set(rule "----------------------------------------------------------\n")
string(FIND "${text}" "\nSkip regular expression found in output" marker)
while(NOT marker EQUAL -1)
    string(SUBSTRING "${text}" 0 ${marker} before)
    math(EXPR marker "${marker} + 1")
    string(SUBSTRING "${text}" ${marker} -1 text)

    # The part of the log before the marker ends with this test's name and output.
    string(FIND "${before}" "\nOutput:\n${rule}" start REVERSE)
    string(FIND "${before}" "<end of output>" end REVERSE)
    string(SUBSTRING "${before}" 0 ${start} head)
    string(REGEX MATCH "\n\"([^\"\n]*)\" start time: [^\n]*$" name "${head}")
    set(name "${CMAKE_MATCH_1}")
    string(LENGTH "\nOutput:\n${rule}" length)
    math(EXPR start "${start} + ${length}")
    math(EXPR length "${end} - ${start}")
    string(SUBSTRING "${before}" ${start} ${length} output)

    set(reason "")
    string(FIND "${output}" ": Skipped\n" at)
    if(NOT at EQUAL -1)
        math(EXPR at "${at} + 10")
        string(SUBSTRING "${output}" ${at} -1 output)
        string(FIND "${output}" "[  SKIPPED ] " at)
        string(SUBSTRING "${output}" 0 ${at} reason)
    elseif(output MATCHES "(^|\n)skipped: ([^\n]*)")
        set(reason "${CMAKE_MATCH_2}")
    endif()
    # Where a test skips inside SCOPED_TRACE, GoogleTest adds the trace; the
    # reason is what comes before it.
    string(FIND "${reason}" "Google Test trace:" trace)
    if(NOT trace EQUAL -1)
        string(SUBSTRING "${reason}" 0 ${trace} reason)
    endif()
    string(STRIP "${reason}" reason)
    if(reason STREQUAL "")
        set(reason "no reason given")
    endif()
    string(REPLACE "\n" "\n      " reason "${reason}")
    string(APPEND report "  ${name}: ${reason}\n")
    list(APPEND skipped "${name}")

    string(FIND "${text}" "\nSkip regular expression found in output" marker)
endwhile()
if(report STREQUAL "")
    set(report "  none\n")
endif()
string(REGEX REPLACE "\n$" "" report "${report}")
message("${report}")

if("$ENV{CI}" STREQUAL "" OR "$ENV{CI}" MATCHES "^(0|false|FALSE|no)$")
    return()
endif()
set(allowed "")
foreach(entry IN LISTS AllowedInCI)
    string(REGEX REPLACE ":.*" "" entry "${entry}")
    list(APPEND allowed "${entry}")
endforeach()
set(unexpected "")
foreach(name IN LISTS skipped)
    if(NOT name IN_LIST allowed)
        string(APPEND unexpected "\n  ${name}")
    endif()
endforeach()
if(NOT unexpected STREQUAL "")
    message(FATAL_ERROR "With CI set, these tests may not skip (see their reasons above; the skips allowed "
                        "in CI are listed in cmake/skipped_tests.cmake):${unexpected}")
endif()
