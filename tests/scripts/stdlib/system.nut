// The system library: environment, commands, clocks, dates, and removing and
// renaming files.
function attempt(f) {
    try {
        return f();
    } catch (e) {
        return "error: " + e;
    }
}

function showdate(d) {
    return d.year + "-" + d.month + "-" + d.day + " " + d.hour + ":" + d.min + ":" + d.sec
           + " wday " + d.wday + " yday " + d.yday;
}

print((getenv("PATH") != null) + " " + typeof getenv("PATH") + " "
      + getenv("TAZU_SURELY_UNSET_VARIABLE_42") + " " + getenv("PA\0TH") + "\n");

print("before\n");
local status = system("echo from-shell");
print("after " + status + "\n");
print(system("exit 3") + " " + system("true") + " " + typeof system("true") + " "
      + system("kill -9 $$") + "\n");
print(attempt(function() { return system("echo a\0b"); }) + "\n");

local t = time();
print(typeof t + " " + (t > 1600000000) + " " + typeof clock() + " " + (clock() >= 0) + "\n");

print(showdate(date(0, 'u')) + "\n");
print(showdate(date(86400 * 365 + 3661, 'u')) + "\n");
print(showdate(date(951782400, 'u')) + "\n");
local keys = 0;
foreach (k, v in date()) keys++;
print(keys + " " + (date().year >= 2024) + " " + (date(t).year >= 2024) + " " + (date(0).year <= 1970) + "\n");
print(attempt(function() { return date(9223372036854775807, 'u'); }) + "\n");
print(attempt(function() { return date("x"); }) + "\n");

local dir = getenv("TAZU_TEST_TMPDIR");
if (dir == null) dir = "/tmp";
local path = dir + "/tazu_stdlib_system_" + t + "_" + rand();
system("printf x > '" + path + "'");
print(system("test -e '" + path + "'") + " ");
print(typeof rename(path, path + ".renamed") + " ");
print(system("test -e '" + path + "'") + " " + system("test -e '" + path + ".renamed'") + " ");
print(typeof remove(path + ".renamed") + " " + system("test -e '" + path + ".renamed'") + "\n");
print(attempt(function() { return remove(path + ".renamed"); }) + "\n");
print(attempt(function() { return rename(path, path + ".other"); }) + "\n");
print(attempt(function() { return remove("/tmp\0/x"); }) + "\n");
print(attempt(function() { return rename(1, "x"); }) + "\n");
