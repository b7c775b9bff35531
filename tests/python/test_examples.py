"""The examples in examples/python run to their end against kninstsim and the sample file."""

import os
import pathlib
import subprocess
import sys

import pytest

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples" / "python"


def run(name, *args):
    out = subprocess.run([sys.executable, str(EXAMPLES / name), *args], capture_output=True,
                         text=True, env=os.environ, timeout=120)
    assert out.returncode == 0, out.stderr
    return out.stdout


def test_macro_lists_modules_runs_and_reads_labels(kninstsim):
    out = run("macro.py", kninstsim)
    assert "A: Analyzer<A>" in out and "Run: " in out
    assert out.splitlines()[-1].split() == ["4", "7940", "16", "12"]


def test_compare_reports_its_differences(kninstsim):
    assert run("compare.py", kninstsim).endswith("512 differences\n")


def test_plot_writes_its_figure_or_prints_values(sample_file, tmp_path):
    figure = tmp_path / "labels.png"
    out = run("plot.py", sample_file, "Timing", "CLK", "VOUT", str(figure))
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        assert out.startswith("matplotlib is not installed")
        return
    assert figure.read_bytes().startswith(b"\x89PNG")
