#!/usr/bin/python3
"""Whole-process comparison of the spreadsheet's .xlsx output.

run_bench.py BIN_DIR [--repeat N] [--widths 8,256] [--skip-python-above COLUMNS]

Each program writes the same cells (a header row of text and 65535 rows of numbers, N columns)
and saves an .xlsx file, as a process of its own: the core's path (core_xlsx), the plain C
program on libxlsxwriter (plain_xlsx, default and constant-memory mode), python3-xlsxwriter and
openpyxl's write-only mode; and, when built, the transfer's whole path (adapter_xlsx: the spreadsheet adapter's PutData into
libknspreadsheet, late-bound, then saving).
Time is the child's CPU time (user + system, from wait4), which a machine shared with other work
disturbs far less than wall time; peak memory is the child's maxrss, both taken by measure_child
so that no big parent's memory counts. Every figure is a ratio to the plain program measured in
this run (median of the repeats), printed as `name: ratio (target)`.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROWS = 65536


def measure_once(launcher, argv):
    start = time.perf_counter()
    done = subprocess.run([launcher] + argv, stdout=subprocess.PIPE, text=True)
    wall = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit("failed: %s" % " ".join(argv))
    seconds, kib = done.stdout.split()
    return float(seconds), wall, int(kib)


def measure_all(launcher, runs, repeat):
    # Round-robin, so that a change in the machine's load falls on every program alike.
    samples = {name: [] for name in runs}
    for _ in range(repeat):
        for name, argv in runs.items():
            samples[name].append(measure_once(launcher, argv))
    return {name: tuple(statistics.median(s[i] for s in got) for i in range(3))
            for name, got in samples.items()}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin_dir")
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--widths", default="8,256")
    parser.add_argument("--skip-python-above", type=int, default=1 << 30,
                        help="leave the python writers out for wider sheets (they take minutes)")
    args = parser.parse_args()
    python = "/usr/bin/python3"
    with tempfile.TemporaryDirectory(prefix="kn-bench-") as scratch:
        out = os.path.join(scratch, "out.xlsx")
        for width in [int(w) for w in args.widths.split(",")]:
            repeat = args.repeat if width <= 8 else 1
            cells = [str(width), str(ROWS), out]
            runs = {
                "plain": [os.path.join(args.bin_dir, "plain_xlsx")] + cells,
                "plain_constant": [os.path.join(args.bin_dir, "plain_xlsx")] + cells + ["constant"],
                "core": [os.path.join(args.bin_dir, "core_xlsx")] + cells,
            }
            adapter = os.path.join(args.bin_dir, "adapter_xlsx")
            if os.path.exists(adapter):
                runs["adapter"] = [adapter] + cells
            if width <= args.skip_python_above:
                runs["python_xlsxwriter"] = [python, os.path.join(HERE, "python_xlsxwriter.py")] + cells
                runs["openpyxl_write_only"] = [python, os.path.join(HERE, "python_openpyxl.py")] + cells
            launcher = os.path.join(args.bin_dir, "measure_child")
            got = measure_all(launcher, runs, repeat)
            for name, (cpu, wall, rss) in got.items():
                print("# %dcol %s: cpu %.2f s, wall %.2f s, maxrss %d KiB" % (width, name, cpu, wall, rss),
                      file=sys.stderr)
            core, plain, constant = got["core"], got["plain"], got["plain_constant"]
            tag = "spreadsheet_xlsx_%dcol" % width
            print("%s_time: %.2f (<= 1.2)" % (tag, core[0] / plain[0]))
            print("%s_peak_memory: %.2f (<= 1.5)" % (tag, core[2] / plain[2]))
            print("%s_time_vs_plain_constant_memory: %.2f (report)" % (tag, core[0] / constant[0]))
            print("%s_peak_memory_vs_plain_constant_memory: %.2f (report)" % (tag, core[2] / constant[2]))
            for other in ("python_xlsxwriter", "openpyxl_write_only"):
                if other in got:
                    print("%s_time_vs_%s: %.2f (report; %s is %.2fx plain)" % (
                        tag, other, core[0] / got[other][0], other, got[other][0] / plain[0]))
            if "adapter" in got:
                # The transfer's whole path: the adapter's PutData into libknspreadsheet.
                adapter = got["adapter"]
                tag = "spreadsheet_adapter_xlsx_%dcol" % width
                print("%s_time: %.2f (<= 1.2)" % (tag, adapter[0] / plain[0]))
                print("%s_peak_memory: %.2f (<= 1.5)" % (tag, adapter[2] / plain[2]))
                for other in ("python_xlsxwriter", "openpyxl_write_only"):
                    if other in got:
                        print("%s_time_vs_%s: %.2f (report)" % (tag, other, adapter[0] / got[other][0]))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
