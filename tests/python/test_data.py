"""Label data straight into numpy: the sample Rapid Block file, compared with what the command
line writes as CSV for the same request."""

import csv
import io
import os
import subprocess

import numpy as np
import pytest

import knlumen


def knlumen_csv(*args):
    program = os.environ.get("KNLUMEN_EXE")
    if not program:
        pytest.skip("KNLUMEN_EXE names no knlumen program")
    out = subprocess.run([program, "file", "data", *args, "--csv"], capture_output=True,
                         text=True, check=True)
    rows = list(csv.reader(io.StringIO(out.stdout)))
    return rows[0], rows[1:]


@pytest.mark.parametrize("dataset, options", [
    ("State Listing", {}),
    ("State Listing", {"start": -2, "count": 3, "labels": ["CYCLE", "ADDR"]}),
    ("Timing", {"count": 40}),
])
def test_columns_equal_the_command_lines_csv(sample_file, dataset, options):
    columns = knlumen.read_rapid_block(sample_file, dataset, **options)
    args = [sample_file, "--dataset", dataset]
    for key in ("start", "count"):
        if key in options:
            args += [f"--{key}", str(options[key])]
    if "labels" in options:
        args += ["--labels", ",".join(options["labels"])]
    header, rows = knlumen_csv(*args)
    assert list(columns) == header  # file order, whatever order was asked
    for k, name in enumerate(header):
        text = [row[k] for row in rows]
        if columns[name].dtype.kind == "f":  # the CLI's shortest text reads back exactly
            assert columns[name].tolist() == [float(t) for t in text], name
        else:
            assert [str(v) for v in columns[name]] == text, name


def test_numeric_columns_are_numpy_arrays_over_the_readers_storage(sample_file):
    columns = knlumen.read_rapid_block(sample_file, "State Listing", labels=["ADDR", "CYCLE"])
    assert columns["ADDR"].dtype == np.uint32 and columns["ADDR"].size == 200
    assert type(columns["ADDR"].base).__name__ == "PyCapsule"
    assert columns["CYCLE"].dtype == np.int64  # 64-bit values, exact


@pytest.mark.parametrize("path, dataset, labels, message", [
    (None, "No such set", None, "No such set"),
    (None, "Timing", ["NOPE"], "NOPE"),
    ("/nonexistent/file.rbk", "Timing", None, "nonexistent"),
])
def test_bad_requests_raise(sample_file, path, dataset, labels, message):
    with pytest.raises(knlumen.Error, match=message):
        knlumen.read_rapid_block(path or sample_file, dataset, labels=labels)


def test_to_pandas(sample_file):
    pandas = pytest.importorskip("pandas")
    columns = knlumen.read_rapid_block(sample_file, "Timing", count=5)
    frame = columns.to_pandas()
    assert isinstance(frame, pandas.DataFrame)
    assert list(frame.columns) == list(columns) and len(frame) == 5
    assert frame["VOUT"].tolist() == columns["VOUT"].tolist()
