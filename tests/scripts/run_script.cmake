# Runs one script test: cmake -DTAZU=<tazu executable> -DSCRIPT=<dir/name.nut>
#   -DTMPDIR=<directory for scratch files> -P run_script.cmake
#
# Next to name.nut:
#   name.out     exact standard output (required)
#   name.status  exit status (default 0)
#   name.err     text standard error must contain; without it standard error
#                must be empty
#   name.args    the whole command line after `tazu`, one argument per line
#                (empty lines are ignored); without it the command line is
#                just name.nut
#   name.stdin   standard input; without it standard input is empty
# tazu runs in the script's directory, with TAZU_APP_SHARE unset,
# TAZU_TEST_TMPDIR naming a fresh empty directory of its own and
# TAZU_TEST_EXE naming the tazu under test.
cmake_minimum_required(VERSION 3.25)

if(NOT TAZU OR NOT SCRIPT OR NOT TMPDIR)
  message(FATAL_ERROR
          "usage: cmake -DTAZU=<tazu> -DSCRIPT=<script.nut> -DTMPDIR=<dir> -P run_script.cmake")
endif()

get_filename_component(dir "${SCRIPT}" DIRECTORY)
get_filename_component(name "${SCRIPT}" NAME_WLE)
get_filename_component(area "${dir}" NAME)
set(base "${dir}/${name}")

set(scratch "${TMPDIR}/${area}/${name}")
file(REMOVE_RECURSE "${scratch}")
file(MAKE_DIRECTORY "${scratch}")

if(EXISTS "${base}.args")
  file(READ "${base}.args" content)
  # One argument per line; semicolons are kept inside their argument.
  string(REPLACE ";" "\\;" content "${content}")
  string(REGEX REPLACE "\n$" "" content "${content}")
  string(REPLACE "\n" ";" args "${content}")
else()
  set(args "${name}.nut")
endif()

if(EXISTS "${base}.stdin")
  set(input "${base}.stdin")
else()
  set(input /dev/null)
endif()

if(NOT EXISTS "${base}.out")
  message(FATAL_ERROR "${base}.out is missing: every script test states its exact output")
endif()
file(READ "${base}.out" expected_out)

set(expected_status 0)
if(EXISTS "${base}.status")
  file(READ "${base}.status" expected_status)
  string(STRIP "${expected_status}" expected_status)
endif()

execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env --unset=TAZU_APP_SHARE --unset=DISPLAY --unset=WAYLAND_DISPLAY
          "TAZU_TEST_TMPDIR=${scratch}" "TAZU_TEST_EXE=${TAZU}" "${TAZU}" ${args}
  WORKING_DIRECTORY "${dir}"
  INPUT_FILE "${input}"
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  RESULT_VARIABLE status)

set(failures "")
if(NOT out STREQUAL expected_out)
  string(APPEND failures
         "standard output differs\n--- expected ---\n${expected_out}\n--- actual ---\n${out}\n---\n")
endif()
if(NOT status STREQUAL expected_status)
  string(APPEND failures "exit status ${status}, expected ${expected_status}\n")
endif()
if(EXISTS "${base}.err")
  file(READ "${base}.err" expected_err)
  # Editors end files with a newline; the text itself need not.
  string(REGEX REPLACE "\n$" "" expected_err "${expected_err}")
  string(FIND "${err}" "${expected_err}" at)
  if(at EQUAL -1)
    string(APPEND failures
           "standard error lacks the expected text\n--- expected to contain ---\n"
           "${expected_err}\n--- actual ---\n${err}\n---\n")
  endif()
elseif(NOT err STREQUAL "")
  string(APPEND failures "unexpected standard error\n--- actual ---\n${err}\n---\n")
endif()

if(failures)
  # Plain messages keep the texts as they are; an error message would be
  # reflowed.
  message("${SCRIPT}\n${failures}")
  message(FATAL_ERROR "script test failed")
endif()
