// Run through -e: see inline_compile_error.args.
