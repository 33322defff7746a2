// The packaged-application flags with TAZU_APP_SHARE and TAZU_APP_RESOURCES
// set, empty and unset, each in a child run of tazu with that environment.
// The children run before this script prints anything, so the output order
// is fixed.
local exe = getenv("TAZU_TEST_EXE");
local runs = [
    "env -u TAZU_APP_SHARE -u TAZU_APP_RESOURCES",
    "env -u TAZU_APP_RESOURCES TAZU_APP_SHARE=",
    "env TAZU_APP_SHARE= TAZU_APP_RESOURCES=",
    "env TAZU_APP_SHARE= TAZU_APP_RESOURCES=/opt/app/res",
    "env -u TAZU_APP_SHARE TAZU_APP_RESOURCES=/opt/app/res",
    "env -u TAZU_APP_SHARE TAZU_APP_RESOURCES=",
    "env -u TAZU_APP_RESOURCES TAZU_APP_SHARE=/opt/app",
    "env TAZU_APP_SHARE=/opt/app TAZU_APP_RESOURCES=/opt/app/res",
];
local statuses = [];
foreach (prefix in runs)
    statuses.append(system(prefix + " '" + exe + "' fixtures/package.nut"));
foreach (i, prefix in runs)
    print("run " + i + " (" + prefix + "): status " + statuses[i] + "\n");
// This run: the test runner leaves TAZU_APP_SHARE unset.
local p = import("system").package;
print("here: " + p.packaged + " " + p.app_share + " " + p.resources + "\n");
