"""Label columns in the types numpy and pandas work with: text as str, 64-bit integers as
int64/uint64, analog values as float64, from a Rapid Block file and from the instrument alike;
labels named alike each keep a column."""

import csv
import io
import os
import subprocess

import numpy as np
import pytest

import knlumen
from conftest import running_kninstsim

# An analyzer with a label of every kind the columns tell apart, longer texts included.
FRAME = """version A.01.30.00
module LA A 1 "Analyzer<A>" "16910A" "102 channel analyzer"
states -2..5
label "ADDR" 32 unsigned counter 0x1F00
label "STAT" 8 signed ramp -3
label "WIDE" 64 signed ramp -4611686018427387904
label "UWIDE" 64 unsigned counter -16
label "Sym" 4 ascii text "IDLE" "READ" "ACK"
label "Long" 7 ascii text "LONGEST" "SHORT"
label "Time" 64 timescale time
module SC B 1 "Scope<B>" "16534A" "2 channel oscilloscope"
states 0..9
label "CH1" 8 analog 0.02 -2.56 sine 10
"""


def program(name):
    path = os.environ.get(name)
    if not path:
        pytest.skip(f"{name} names no program")
    return path


@pytest.fixture(scope="module")
def typed_instrument(tmp_path_factory):
    """kninstsim serving FRAME; the host name to give acquire and the command line."""
    folder = tmp_path_factory.mktemp("typed")
    frame = folder / "typed.frame"
    frame.write_text(FRAME)
    with running_kninstsim(folder, "--frame", str(frame)):
        yield "localhost"


def command_line_csv(*args):
    out = subprocess.run([program("KNLUMEN_EXE"), *args, "--csv"], capture_output=True, text=True,
                         check=True)
    rows = list(csv.reader(io.StringIO(out.stdout)))
    return rows[0], rows[1:]


def test_acquired_columns_have_the_labels_kinds_and_the_command_lines_values(typed_instrument):
    columns = knlumen.acquire(typed_instrument, "A")
    kinds = {name: (values.dtype.kind, values.dtype.itemsize) for name, values in columns.items()}
    assert kinds["ADDR"] == ("u", 4) and kinds["STAT"] == ("i", 1)
    assert kinds["WIDE"] == ("i", 8) and kinds["UWIDE"] == ("u", 8)
    assert kinds["Sym"][0] == "U" and kinds["Long"][0] == "U"
    assert columns["Sym"].tolist()[:4] == ["READ", "ACK", "IDLE", "READ"]  # states -2..1
    assert columns["Long"].tolist()[:2] == ["LONGEST", "SHORT"]
    assert columns["UWIDE"][0] == 2**64 - 16 - 2 * 1  # counter -16 at state -2, wrapped
    assert columns["WIDE"][0] == -2**63  # ramp at state -2, wrapped to 64 bits
    header, rows = command_line_csv("data", typed_instrument, "A")
    assert list(columns) == header
    for k, name in enumerate(header):
        values = columns[name].tolist()
        if columns[name].dtype.kind == "f":  # the shortest text reads back exactly
            assert values == [float(row[k]) for row in rows], name
        else:
            assert [str(v) for v in values] == [row[k] for row in rows], name


def test_analog_columns_are_float64(typed_instrument):
    columns = knlumen.acquire(typed_instrument, "B")
    assert columns["CH1"].dtype == np.float64 and columns["CH1"].size == 10


def test_file_columns_per_label_kind(tmp_path):
    path = tmp_path / "constructs.rbk"
    subprocess.run([program("KNRBWRITE"), "constructs", str(path)], check=True)
    columns = knlumen.read_rapid_block(str(path), "Constructs: state")
    assert columns["U64"].dtype == np.uint64
    assert columns["U64"].tolist() == [0, 1, 2**64 - 1, 2**63, 5, 12]
    assert columns["S64"].dtype == np.int64
    assert columns["S64"].tolist() == [0, 0x80000000, -1, -2**63, 5, 32]
    assert columns["RAW"].dtype == np.float64


def test_to_pandas_keeps_numeric_columns_numeric(typed_instrument, tmp_path):
    pandas = pytest.importorskip("pandas")
    frame = knlumen.acquire(typed_instrument, "A").to_pandas()
    assert isinstance(frame, pandas.DataFrame)
    dtypes = {name: str(t) for name, t in frame.dtypes.items()}
    assert dtypes["ADDR"] == "uint32" and dtypes["WIDE"] == "int64" and dtypes["UWIDE"] == "uint64"
    assert dtypes["Time"] in ("int64", "float64")
    assert frame["Sym"].tolist()[:2] == ["READ", "ACK"]
    path = tmp_path / "constructs.rbk"
    subprocess.run([program("KNRBWRITE"), "constructs", str(path)], check=True)
    frame = knlumen.read_rapid_block(str(path), "Constructs: state", labels=["U64", "S64", "RAW"])
    assert [str(t) for t in frame.to_pandas().dtypes] == ["uint64", "int64", "float64"]


def test_labels_named_alike_each_keep_a_column(tmp_path):
    path = tmp_path / "buses.rbk"
    subprocess.run([program("KN_RAPID_BLOCK_FILES"), str(path)], check=True)
    columns = knlumen.read_rapid_block(str(path), "Buses")
    assert list(columns) == ["DATA", "DATA_2", "ADDR", "State Number"]
    assert [columns[n].tolist() for n in ("DATA", "DATA_2", "ADDR")] == [[1, 2, 3], [4, 5, 6],
                                                                        [7, 8, 9]]
    # Asking for the shared name gives both labels.
    assert list(knlumen.read_rapid_block(str(path), "Buses", labels=["DATA"])) == ["DATA",
                                                                                  "DATA_2"]
