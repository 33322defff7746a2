# The packaged layout, end to end: cmake -DTAZU=<tazu> -DWORK=<scratch dir>
#   -P packaged_layout.cmake
#
# Builds WORK/bin/tazu (a copy of the executable) next to
# WORK/share/tazu/app, and checks that running it without arguments runs the
# application there with the environment pointed at the tree; that
# main.cnut is preferred to main.nut, and a directory named main.cnut is
# not; that TAZU_APP_SHARE ending in a separator joins without a doubled
# one; and that a share directory without main files falls back to the
# console.
cmake_minimum_required(VERSION 3.25)

if(NOT TAZU OR NOT WORK)
  message(FATAL_ERROR "usage: cmake -DTAZU=<tazu> -DWORK=<dir> -P packaged_layout.cmake")
endif()

set(failures "")

include(${CMAKE_CURRENT_LIST_DIR}/expect_run.cmake)

file(REMOVE_RECURSE "${WORK}")
set(app "${WORK}/share/tazu/app")
file(MAKE_DIRECTORY "${WORK}/bin" "${app}")
file(COPY "${TAZU}" DESTINATION "${WORK}/bin")
get_filename_component(exe_name "${TAZU}" NAME)
set(packaged "${WORK}/bin/${exe_name}")

file(WRITE "${app}/main.nut" [=[
print("main.nut from " + getstackinfos(1).src + "\n")
print("args " + vargv.len() + "\n")
if (getenv("TAZU_APPDIR") == null) {
    print("not packaged\n")
    return 7
}
print(getenv("TAZU_APPDIR") + "\n")
print(getenv("TAZU_APP_SHARE") + "\n")
print(getenv("TAZU_APP_RESOURCES") + "\n")
local path = getenv("PATH")
local dirs = split(path, ":")
print(dirs[0] + "\n" + dirs[1] + "\n")
print(split(getenv("GI_TYPELIB_PATH"), ":")[0] + "\n")
return 7
]=])

set(env_lines "${WORK}\n${app}\n${app}/resources\n${WORK}/bin\n${WORK}/lib\n${WORK}/lib/girepository-1.0\n")
expect_run("packaged main.nut"
           "main.nut from ${app}/main.nut\nargs 0\n${env_lines}" 7
           "${CMAKE_COMMAND}" -E env --unset=TAZU_APP_SHARE "${packaged}")

# A compiled main.cnut, written by tazu itself, comes first.
file(WRITE "${WORK}/cnut_source.nut" [=[
print("main.cnut\n")
return 9
]=])
execute_process(COMMAND "${TAZU}" -e
                "writeclosuretofile(\"${app}/main.cnut\", loadfile(\"${WORK}/cnut_source.nut\"))"
                RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "could not write main.cnut: ${err}")
endif()
expect_run("packaged main.cnut" "main.cnut\n" 9
           "${CMAKE_COMMAND}" -E env --unset=TAZU_APP_SHARE "${packaged}")

# A directory named main.cnut is passed over for main.nut.
file(REMOVE "${app}/main.cnut")
file(MAKE_DIRECTORY "${app}/main.cnut")
expect_run("directory named main.cnut"
           "main.nut from ${app}/main.nut\nargs 0\n${env_lines}" 7
           "${CMAKE_COMMAND}" -E env --unset=TAZU_APP_SHARE "${packaged}")

# The build tree's tazu is not packaged: TAZU_APP_SHARE set by hand, with a
# trailing separator, finds main.nut under a single separator.
execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=TAZU_APPDIR "TAZU_APP_SHARE=${app}/" "${TAZU}"
                INPUT_FILE /dev/null OUTPUT_VARIABLE out RESULT_VARIABLE status)
if(NOT out STREQUAL "main.nut from ${app}/main.nut\nargs 0\nnot packaged\n" OR NOT status EQUAL 7)
  string(APPEND failures "TAZU_APP_SHARE with a trailing separator: status ${status}\n${out}\n")
endif()

# No main file in the share directory: the console runs.
file(REMOVE "${app}/main.nut")
expect_run("share directory without main files"
           "TAZU interactive console (Squirrel 320)\nType 'quit()' to exit.\n>> " 0
           "${CMAKE_COMMAND}" -E env --unset=TAZU_APP_SHARE "${packaged}")

if(failures)
  message("${failures}")
  message(FATAL_ERROR "packaged layout test failed")
endif()
