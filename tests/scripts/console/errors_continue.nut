// A runtime error is reported and the next line runs.
