# The installed runtime, end to end: cmake -DBUILD=<build dir>
#   -DWORK=<scratch dir> -P installed_layout.cmake
#
# Installs the build into WORK/prefix with cmake --install and checks that
# WORK/prefix/bin/tazu runs a script; that an executable script whose first
# line is "#!/usr/bin/env tazu" runs by its own name, with its arguments,
# once bin is on PATH; that a plain installation leaves the environment
# alone and starts the console without arguments; and that an application
# put in WORK/prefix/share/tazu/app makes the prefix a packaged runtime.
cmake_minimum_required(VERSION 3.25)

if(NOT BUILD OR NOT WORK)
  message(FATAL_ERROR "usage: cmake -DBUILD=<build dir> -DWORK=<dir> -P installed_layout.cmake")
endif()

set(failures "")

include(${CMAKE_CURRENT_LIST_DIR}/expect_run.cmake)

file(REMOVE_RECURSE "${WORK}")
set(prefix "${WORK}/prefix")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${prefix}"
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${out}\n${err}")
endif()
set(tazu "${prefix}/bin/tazu")
foreach(installed "${tazu}" "${prefix}/share/doc/tazu/README.md"
                  "${prefix}/share/doc/tazu/examples/hello.nut")
  if(NOT EXISTS "${installed}")
    string(APPEND failures "not installed: ${installed}\n")
  endif()
endforeach()
if(EXISTS "${prefix}/share/tazu")
  string(APPEND failures "a plain installation must not make ${prefix}/share/tazu\n")
endif()

# A script run by the installed tazu, through its shebang line.
set(script "${WORK}/scripts/greet.nut")
file(WRITE "${script}" [=[
#!/usr/bin/env tazu
local GLib = import("GLib")
print("hello from " + getstackinfos(1).src + "\n")
print("args:" + vargv.reduce(@(a, b) a + " " + b, "") + "\n")
print("GLib " + (GLib.MAJOR_VERSION >= 2) + "\n")
print("packaged " + (getenv("TAZU_APPDIR") != null) + "\n")
return 5
]=])
file(CHMOD "${script}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(greeting "hello from ${script}\nargs: one two words\nGLib true\npackaged false\n")
expect_run("installed tazu runs a script" "${greeting}" 5
           "${CMAKE_COMMAND}" -E env --unset=TAZU_APP_SHARE --unset=TAZU_APPDIR
           "${tazu}" "${script}" one "two words")
expect_run("shebang script run by its name" "${greeting}" 5
           "${CMAKE_COMMAND}" -E env --unset=TAZU_APP_SHARE --unset=TAZU_APPDIR
           "PATH=${prefix}/bin:$ENV{PATH}" "${script}" one "two words")

# Without arguments a plain installation starts the console.
expect_run("console of a plain installation"
           "TAZU interactive console (Squirrel 320)\nType 'quit()' to exit.\n>> " 0
           "${CMAKE_COMMAND}" -E env --unset=TAZU_APP_SHARE "${tazu}")

# An application added to the prefix makes it a packaged runtime.
file(WRITE "${prefix}/share/tazu/app/main.nut" [=[
print("app in " + getenv("TAZU_APPDIR") + "\n")
print(split(getenv("PATH"), ":")[0] + "\n")
]=])
expect_run("packaged application in the installation" "app in ${prefix}\n${prefix}/bin\n" 0
           "${CMAKE_COMMAND}" -E env --unset=TAZU_APP_SHARE "${tazu}")

if(failures)
  message("${failures}")
  message(FATAL_ERROR "installed layout test failed")
endif()
