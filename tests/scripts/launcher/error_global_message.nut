// A global named "message" is not the error: the report shows what was
// thrown (the handler's `this` is the root table, which holds the global).
message <- "a global variable"
throw "the real error"
