#!/usr/bin/env bash
# Runs bench/python/python_bench.py against kninstsim serving 1,000,000 states, from the bench
# build (scripts/bench runs it from the top folder with $KN_REGISTRY set).
set -euo pipefail
build=${KN_BENCH_BUILD:-build/bench}
[ -f "$build"/python/knlumen_bench_floor*.so ] 2>/dev/null || { echo "python_bench: not built"; exit 0; }
services=$(mktemp)
"$build/bin/kninstsim" --analyzer-port 0 --runcontrol-port 0 \
  --frame data/frames/million.frame >"$services" &
sim=$!
trap 'kill $sim 2>/dev/null; rm -f "$services"' EXIT
for _ in $(seq 50); do [ "$(wc -l <"$services")" -ge 2 ] && break; sleep 0.1; done
KN_SERVICES="$services" KNLUMEN_EXE="$build/bin/knlumen" PYTHONPATH="$build/python" /usr/bin/python3 -B bench/python/python_bench.py
