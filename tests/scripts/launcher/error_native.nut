// Errors raised by native functions are reported the same way.
local b = blob(-1)
