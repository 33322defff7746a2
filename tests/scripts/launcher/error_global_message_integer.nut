message <- "a global variable"
throw 7
