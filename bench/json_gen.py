#!/usr/bin/env python3
"""Writes the deterministic JSON document of the JSON benchmark (json.sh):
an array of records mixing objects, arrays, integers, floats, strings with
escapes and non-ASCII text, booleans and nulls, about TARGET bytes long.

    json_gen.py <output> [target-bytes]      (default 20,000,000)
"""
import json
import random
import sys

WORDS = ["alpha", "beta", "gamma", "delta", "tazu", "squirrel", "cairo", "gobject",
         "window", "button", "label", "naïve", "café", "日本語", "emoji 😀", "tab\there",
         "quote \"q\"", "back\\slash", "line\nbreak"]


def record(rng, i):
    return {
        "id": i,
        "name": " ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 4))),
        "score": round(rng.uniform(-1000, 1000), rng.randint(0, 6)),
        "count": rng.randint(-2**40, 2**40),
        "active": rng.random() < 0.5,
        "tags": [rng.choice(WORDS) for _ in range(rng.randint(0, 5))],
        "point": {"x": round(rng.random(), 5), "y": round(rng.random() * 100, 3), "z": None},
        "values": [rng.randint(0, 100000) for _ in range(rng.randint(0, 8))],
        "matrix": [[round(rng.gauss(0, 10), 2) for _ in range(3)] for _ in range(rng.randint(0, 3))],
        "meta": {"owner": rng.choice(WORDS), "flags": {"a": True, "b": False}, "empty": {}},
    }


def main():
    out = sys.argv[1]
    target = int(sys.argv[2]) if len(sys.argv) > 2 else 20_000_000
    rng = random.Random(20261217)
    parts, size, i = [], 2, 0
    while size < target:
        text = json.dumps(record(rng, i), ensure_ascii=False, separators=(",", ":"))
        parts.append(text)
        size += len(text.encode("utf-8")) + 1
        i += 1
    with open(out, "w", encoding="utf-8") as f:
        f.write("[" + ",".join(parts) + "]")


main()
