"""Label columns as a value change dump from Python: the declarations, the values at every
change, the time axis, and a target that cannot be written."""

import os

import numpy as np
import pytest

import knlumen


def read_vcd(path):
    """The variables (name -> (kind, width)) and each variable's (time, value) changes."""
    names, kinds, changes, time = {}, {}, {}, 0
    with open(path) as f:
        tokens = f.read().split()
    i = 0
    while i < len(tokens):
        t = tokens[i]
        if t == "$var":
            kind, width, code, name = tokens[i + 1:i + 5]
            names[code] = name
            kinds[name] = (kind, int(width))
            changes[name] = []
            i = tokens.index("$end", i) + 1
            continue
        if t.startswith("$"):
            i = tokens.index("$end", i) + 1 if t not in ("$dumpvars", "$end") else i + 1
            continue
        if t.startswith("#"):
            time = int(t[1:])
        elif t[0] in "br":
            changes[names[tokens[i + 1]]].append((time, t[1:]))
            i += 1
        else:
            changes[names[t[1:]]].append((time, t[0]))
        i += 1
    return kinds, changes


def test_columns_become_variables_with_their_changes(tmp_path):
    path = tmp_path / "a.vcd"
    knlumen.write_vcd(str(path), {
        "Time": np.array([0.0, 2e-9, 4e-9, 6e-9]),
        "CLK": np.array([0, 1, 1, 0], dtype=np.uint8),
        "ADDR": np.array([5, 5, 7, 7], dtype=np.uint32),
        "V": [0.5, 0.5, 0.25, 1.0],
    }, time="Time", widths={"CLK": 1})
    kinds, changes = read_vcd(path)
    assert kinds == {"CLK": ("wire", 1), "ADDR": ("wire", 32), "V": ("real", 64)}
    assert changes["CLK"] == [(0, "0"), (2, "1"), (6, "0")]
    assert [(t, int(v, 2)) for t, v in changes["ADDR"]] == [(0, 5), (4, 7)]
    assert [(t, float(v)) for t, v in changes["V"]] == [(0, 0.5), (4, 0.25), (6, 1.0)]


def test_state_numbers_and_data_from_a_rapid_block_file(sample_file, tmp_path):
    columns = knlumen.read_rapid_block(sample_file, "State Listing", labels=["ADDR", "CYCLE"],
                                       count=20)
    path = tmp_path / "states.vcd"
    knlumen.write_vcd(str(path), dict(columns), first_state=-10)
    kinds, changes = read_vcd(path)
    assert set(kinds) == {"ADDR", "CYCLE"}
    values = [int(v, 2) for _, v in changes["ADDR"]]
    expected = [int(v) for k, v in enumerate(columns["ADDR"])
                if k == 0 or columns["ADDR"][k] != columns["ADDR"][k - 1]]
    assert values == expected


def test_a_target_that_cannot_be_written_raises_and_leaves_the_old_file(tmp_path):
    with pytest.raises(knlumen.Error):
        knlumen.write_vcd(str(tmp_path / "no" / "such" / "dir.vcd"), {"A": [1, 2]})
    old = tmp_path / "old.vcd"
    old.write_text("keep")
    with pytest.raises(knlumen.Error):  # time going backwards cannot be written
        knlumen.write_vcd(str(old), {"A": [1, 2]}, time=[1.0, 0.5])
    assert old.read_text() == "keep"
    assert os.listdir(tmp_path) == ["old.vcd"]
    with pytest.raises(KeyError):
        knlumen.write_vcd(str(old), {"A": [1, 2]}, time="Time")
