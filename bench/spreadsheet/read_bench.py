#!/usr/bin/python3
"""Reading .xlsx files: the workbook model's reader against openpyxl, and appending to a file.

read_bench.py BIN_DIR [--repeat N]

The file is 65,536 rows x 8 columns of numbers written by libxlsxwriter (xlsx_read write).
Time is each process's CPU time (user + system) and memory its peak RSS, both from measure_child,
medians of the repeats:
- xlsx_read_time: reading it and visiting every value, over openpyxl's read-only mode iterating
  every value under /usr/bin/python3.
- xlsx_read_peak_memory: the reader's peak RSS less that of the same program doing nothing
  (xlsx_read idle), over the cells' own size (65,536 x 8 x sizeof(double) = 4 MiB).
- xlsx_append_time: reading the file and saving it with 8 more labels of 65,535 rows on a new
  sheet, over saving those 8 labels as a new workbook.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CELLS_BYTES = 65536 * 8 * 8


def measure(launcher, argv):
    done = subprocess.run([launcher] + argv, stdout=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.exit("failed: %s" % " ".join(argv))
    seconds, kib = done.stdout.split()[-2:]
    return float(seconds), int(kib)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin_dir")
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    tool = os.path.join(args.bin_dir, "xlsx_read")
    launcher = os.path.join(args.bin_dir, "measure_child")
    with tempfile.TemporaryDirectory(prefix="kn-read-bench-") as scratch:
        source = os.path.join(scratch, "numbers.xlsx")
        out = os.path.join(scratch, "out.xlsx")
        if subprocess.run([tool, "write", source]).returncode != 0:
            sys.exit("cannot write the file")
        runs = {
            "idle": [tool, "idle", source],
            "read": [tool, "read", source],
            "openpyxl": ["/usr/bin/python3", os.path.join(HERE, "python_read_only.py"), source],
            "new": [tool, "new", out],
            "append": [tool, "append", source, out],
        }
        samples = {name: [] for name in runs}
        # Round-robin, so that a change in the machine's load falls on every program alike.
        for _ in range(args.repeat):
            for name, argv in runs.items():
                samples[name].append(measure(launcher, argv))
        got = {name: (statistics.median(s[0] for s in v), statistics.median(s[1] for s in v))
               for name, v in samples.items()}
    for name, (cpu, rss) in got.items():
        print("# %s: cpu %.3f s, maxrss %d KiB" % (name, cpu, rss), file=sys.stderr)
    print("xlsx_read_time_vs_openpyxl_read_only: %.3f (<= 0.2)" % (got["read"][0] / got["openpyxl"][0]))
    growth = (got["read"][1] - got["idle"][1]) * 1024
    print("xlsx_read_peak_memory_vs_cells: %.2f (<= 2)" % (growth / CELLS_BYTES))
    print("xlsx_append_time_vs_new: %.2f (<= 2.5)" % (got["append"][0] / got["new"][0]))


if __name__ == "__main__":
    main()
