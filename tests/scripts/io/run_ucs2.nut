// The launcher runs a UCS-2 script directly: see run_ucs2.args.
