#!/usr/bin/env bash
# Whole-process .xlsx comparison (time and peak memory) of the spreadsheet core against the plain
# libxlsxwriter program and the python writers; run from the repository root by scripts/bench.
set -euo pipefail
exec /usr/bin/python3 "$(dirname "$0")/run_bench.py" "${KN_BENCH_BIN:-build/bench/bin}" "$@"
