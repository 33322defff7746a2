# The check shared by the launcher's layout tests (included by
# packaged_layout.cmake and installed_layout.cmake).
#
# expect_run(<what> <expected output> <expected status> <command...>) runs
# the command with empty standard input and, when its standard output or
# exit status differs, appends a description to the caller's `failures`.
function(expect_run what expected_out expected_status)
  execute_process(COMMAND ${ARGN}
                  INPUT_FILE /dev/null
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT out STREQUAL expected_out OR NOT status STREQUAL expected_status)
    set(failures "${failures}${what}: expected status ${expected_status} and output\n"
                 "${expected_out}\n--- got status ${status} and output ---\n${out}\n"
                 "--- standard error ---\n${err}\n---\n" PARENT_SCOPE)
  endif()
endfunction()
