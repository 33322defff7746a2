// Runs the example of the README: see hello.args.
