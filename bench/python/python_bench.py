"""Ratios of the knlumen module against baselines measured in the same run:
  python_property_get: 1,000,000 property gets through the bridge / 1,000,000 calls of a trivial
    method bound directly with pybind11 (target 2);
  python_typed_label_data: 1,000,000 32-bit states from the instrument into numpy through
    knlumen.acquire / the same fetch made from C++ (target 1.1);
  python_acquire_vs_knlumen_csv: every label of 1,000,000 states through knlumen.acquire /
    `knlumen data --csv` of the same into a file (target 0.3).
The instrument's services must be in $KN_SERVICES (a frame with 1,000,000 states on module A);
$KNLUMEN_EXE names the command line."""

import os
import subprocess
import sys
import tempfile
import time

import knlumen
import knlumen_bench_floor as floor

N = 1_000_000


def best(fn, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def property_gets():
    widget = knlumen.Dispatch("KNTest.Widget")

    def bridge():
        for _ in range(N):
            widget.Count

    trivial = floor.Trivial()

    def direct():
        for _ in range(N):
            trivial.get()

    return best(bridge, 5) / best(direct, 5)


def typed_label_data(host):
    def python():
        columns = knlumen.acquire(host, "A", labels=["ADDR"], states=(0, N - 1))
        assert columns["ADDR"].size == N

    def cpp():
        assert floor.typed_label_data(host, "A", "ADDR", 0, N - 1) == N

    python(), cpp()  # warm up both
    py_times, cpp_times = [], []
    for _ in range(15):  # alternate, so that both meet the same machine load
        py_times.append(best(python, 1))
        cpp_times.append(best(cpp, 1))
    return min(py_times) / min(cpp_times)


def acquire_against_csv(host):
    program = os.environ["KNLUMEN_EXE"]

    def python():
        columns = knlumen.acquire(host, "A", states=(0, N - 1))
        assert all(len(columns[name]) == N for name in columns)

    with tempfile.TemporaryDirectory() as folder:
        target = os.path.join(folder, "states.csv")

        def command_line():
            with open(target, "w") as out:
                subprocess.run([program, "data", host, "A", "--states", f"0..{N - 1}", "--csv"],
                               stdout=out, stderr=subprocess.DEVNULL, check=True)

        python(), command_line()  # warm up both
        py_times, cli_times = [], []
        for _ in range(5):
            py_times.append(best(python, 1))
            cli_times.append(best(command_line, 1))
    return min(py_times) / min(cli_times)


def main():
    host = sys.argv[1] if len(sys.argv) > 1 else "localhost"
    print(f"python_property_get: {property_gets():.2f} (2)")
    print(f"python_typed_label_data: {typed_label_data(host):.2f} (1.1)")
    print(f"python_acquire_vs_knlumen_csv: {acquire_against_csv(host):.2f} (<= 0.3)")


if __name__ == "__main__":
    main()
