// The console, driven through standard input: see expressions.stdin. An
// empty line is skipped (its prompt stays).
