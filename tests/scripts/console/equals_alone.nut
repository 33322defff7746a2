// "=" alone compiles "return " with nothing after it, which returns null;
// a malformed expression is a compile error, and the console goes on.
