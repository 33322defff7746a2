// quit() ends the process at once with status 0; later lines never run.
