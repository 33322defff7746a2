// A line longer than 2047 bytes arrives in pieces, each run on its own.
