#!/usr/bin/env bash
# Reading and appending to .xlsx files against openpyxl and writing new; run from the repository
# root by scripts/bench.
set -euo pipefail
exec /usr/bin/python3 "$(dirname "$0")/read_bench.py" "${KN_BENCH_BIN:-build/bench/bin}" "$@"
