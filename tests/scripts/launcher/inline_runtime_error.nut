// Run through -e: see inline_runtime_error.args.
