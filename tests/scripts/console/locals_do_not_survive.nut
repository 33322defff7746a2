// Root-table slots survive from one line to the next, locals do not.
