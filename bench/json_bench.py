#!/usr/bin/env python3
"""One round of the JSON benchmark on python3: prints the wall time of
json.loads and of a compact json.dumps of the result, in seconds."""
import json
import sys
import time

with open(sys.argv[1], encoding="utf-8") as f:
    text = f.read()
t0 = time.perf_counter()
value = json.loads(text)
t1 = time.perf_counter()
out = json.dumps(value, ensure_ascii=False, separators=(",", ":"))
t2 = time.perf_counter()
print("parse %.6f stringify %.6f bytes %d" % (t1 - t0, t2 - t1, len(out)))
