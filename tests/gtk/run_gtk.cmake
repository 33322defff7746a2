# Runs one GTK test: cmake -DTAZU=<tazu> -DSCRIPT=<dir/name.nut>
#   -DWATCHDOG=<seconds> -P run_gtk.cmake
#
# The script runs in its own directory on a virtual X display (xvfb-run -a)
# with a session bus of its own (dbus-run-session), so that GTK finds a
# display, settings and accessibility services without waiting on a desktop.
# It must quit its main loop by itself; the watchdog (timeout) ends a run
# that hangs, and the test fails then.
#
# Standard output must equal name.out. Standard error may carry GLib's and
# GTK's own messages about the virtual display; it must not carry an error
# report of the runtime, a critical warning or a sanitizer finding.
cmake_minimum_required(VERSION 3.25)

if(NOT TAZU OR NOT SCRIPT OR NOT WATCHDOG)
  message(FATAL_ERROR
          "usage: cmake -DTAZU=<tazu> -DSCRIPT=<script.nut> -DWATCHDOG=<s> -P run_gtk.cmake")
endif()

foreach(tool timeout xvfb-run dbus-run-session)
  find_program(path_${tool} ${tool})
  if(NOT path_${tool})
    message(FATAL_ERROR "${tool} is missing: tools/deps.sh installs what GTK tests need")
  endif()
endforeach()

get_filename_component(dir "${SCRIPT}" DIRECTORY)
get_filename_component(name "${SCRIPT}" NAME_WLE)
set(base "${dir}/${name}")
file(READ "${base}.out" expected_out)

# Accessibility is off: the test drives widgets directly, and the bus
# daemon that accessibility starts writes to standard output. Leaks that
# system libraries keep by design are suppressed for the sanitizer build.
set(lsan_options "suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp")
if(DEFINED ENV{LSAN_OPTIONS} AND NOT "$ENV{LSAN_OPTIONS}" STREQUAL "")
  string(APPEND lsan_options ":$ENV{LSAN_OPTIONS}")
endif()

# LeakSanitizer checks for leaks at exit while GLib's worker threads (thread
# pool, GL driver threads) may still be ending; its tracer thread sometimes
# crashes on such a thread ("Tracer caught signal"), which ends the process
# with a tool error that says nothing about the program. Only that case runs
# the test a second time, when the output was right; a leak report or any
# other failure never does.
foreach(attempt 1 2)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env GTK_A11Y=none "LSAN_OPTIONS=${lsan_options}"
            "${path_timeout}" -k 10 ${WATCHDOG} "${path_xvfb-run}" -a
            "${path_dbus-run-session}" -- "${TAZU}" "${name}.nut"
    WORKING_DIRECTORY "${dir}"
    INPUT_FILE /dev/null
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err
    RESULT_VARIABLE status)
  string(FIND "${err}" "Tracer caught signal" tracer_crash)
  string(FIND "${err}" "ERROR: LeakSanitizer" leak_report)
  if(status EQUAL 0 OR tracer_crash EQUAL -1 OR NOT leak_report EQUAL -1
     OR NOT out STREQUAL expected_out)
    break()
  endif()
  message("${SCRIPT}: LeakSanitizer's tracer crashed at exit; running the test again\n${err}")
endforeach()

set(failures "")
if(status EQUAL 124 OR status EQUAL 137)
  string(APPEND failures "the watchdog ended the run after ${WATCHDOG} seconds\n")
elseif(NOT status EQUAL 0)
  string(APPEND failures "exit status ${status}, expected 0\n")
endif()
if(NOT out STREQUAL expected_out)
  string(APPEND failures
         "standard output differs\n--- expected ---\n${expected_out}\n--- actual ---\n${out}\n---\n")
endif()
foreach(bad "AN ERROR HAS OCCURRED" "-CRITICAL **" "ERROR: AddressSanitizer"
            "ERROR: LeakSanitizer" "runtime error:")
  string(FIND "${err}" "${bad}" at)
  if(NOT at EQUAL -1)
    string(APPEND failures "standard error reports \"${bad}\"\n")
  endif()
endforeach()

if(failures)
  message("${SCRIPT}\n${failures}--- standard error ---\n${err}\n---\n")
  message(FATAL_ERROR "GTK test failed")
endif()
