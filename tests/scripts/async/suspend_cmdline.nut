// Run through suspend_cmdline.args: `-e` source that suspends its VM.
