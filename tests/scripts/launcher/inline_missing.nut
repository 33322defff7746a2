// Run through -e without source: see inline_missing.args.
