// Run through -e: see inline_source.args.
