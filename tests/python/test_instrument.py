"""The object model through the late-bound object, against kninstsim run as a process."""

import numpy as np
import pytest

import knlumen


def test_collections_iterate_count_and_index(instrument):
    modules = instrument.Modules
    names = [m.Name for m in modules]
    assert names == ["Analyzer<A>", "Scope<B>", "PattGen<C>", "Emul<D>"]
    assert len(modules) == modules.Count == 4
    # The default member (Item) by name, by slot and by number, as index, call or by name.
    assert modules["Analyzer<A>"].Slot == "A"
    assert modules["B"].Name == "Scope<B>"
    assert modules(0).Name == modules.Item(0).Name == "Analyzer<A>"
    # Nested collections, and iterating twice starts afresh.
    labels = modules["A"].Acquisition.AcquisitionLabels
    assert [l.Name for l in labels] == [l.Name for l in labels][:len(labels)]
    assert "ADDR" in [l.Name for l in labels]
    with pytest.raises(TypeError):
        iter(modules["A"])  # a module is no collection


def test_property_with_parameters_and_out_values(instrument):
    scope = instrument.Modules["Scope<B>"]
    scope.SetChannelRange(1, 2.5)  # a put with a parameter, as SetName(params..., value)
    assert scope.ChannelRange(1) == 2.5
    scope.TimeDelay = 1e-6
    assert scope.TimeDelay == 1e-6
    # Two [out] parameters and no return value: a tuple of the two.
    ch1 = scope.Acquisition.AcquisitionLabels["CH1"]
    assert ch1.AnalogScaleFactors() == (0.02, -2.56)
    # A return value followed by two [out] values.
    data, rows, bytes_per_row = instrument.Modules["A"].Acquisition.GetDataByState("ADDR", 0, 3)
    assert (rows, bytes_per_row) == (4, 4) and data.dtype == np.uint8 and data.size == 16


def test_refused_command_raises_with_error_attributes(instrument):
    label = instrument.Modules["A"].Acquisition.AcquisitionLabels["ADDR"]
    with pytest.raises(knlumen.Error) as caught:
        label.AnalogScaleFactors()
    e = caught.value
    assert e.hresult == 0x80004005  # E_FAIL, as the object model reports it
    assert "KNValueTypeAnalog" in e.description == str(e)
    with pytest.raises(knlumen.Error, match="Nope"):
        instrument.Modules["Nope"]


def test_typed_label_data_shares_memory_with_the_returned_array(kninstsim):
    columns = knlumen.acquire(kninstsim, "Analyzer<A>", labels=["ADDR", "Time"], states=(0, 4))
    assert list(columns) == ["ADDR", "Time"]
    assert columns["ADDR"].tolist() == [0x1F00, 0x1F01, 0x1F02, 0x1F03, 0x1F04]
    assert columns["Time"].dtype == np.float64
    for array in columns.values():
        assert type(array.base).__name__ == "PyCapsule" and not array.flags.owndata
    everything = knlumen.acquire(kninstsim, "B", times=(0, 1e-8))
    assert list(everything) == ["CH1", "CH2"] and everything["CH1"].size == 11
    with pytest.raises(knlumen.Error, match="acquires no data"):
        knlumen.acquire(kninstsim, "PattGen<C>")
    with pytest.raises(ValueError):
        knlumen.acquire(kninstsim, "A", states=(0, 1), times=(0, 1))
