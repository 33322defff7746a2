print("never printed\n")
local function f( {
}
