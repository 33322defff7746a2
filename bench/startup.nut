// startup: start the runtime, print one line, exit.
print("0\n");
