"""The late-bound object against the test deliverable (KNTest.Widget): every kind of member,
every value kind both ways, [out] values, errors, events and unloading."""

import datetime
import decimal
import os
import subprocess
import sys

import numpy as np
import pytest

import knlumen


def test_members_by_kind(widget):
    # Method with an optional parameter, by position and by keyword (case-insensitive lookup).
    assert widget.Greet("world") == "Hello world"
    assert widget.greet("x", greeting="Hi") == "Hi x"
    assert widget.Add(2) == 3 and widget.Add(2, B=5) == 7
    # Property put and get.
    widget.Count = 41
    widget.Ping()
    assert widget.Count == 42
    assert sorted(dir(widget)) == ["Add", "Count", "Echo", "Fail", "Greet", "Join", "Ping",
                                   "Split", "Swap"]


def test_out_values_come_back_after_the_return_value(widget):
    assert widget.Swap("left", "right") == ("right", "left")  # [in, out], no return value
    assert widget.Split("a,b,c") == ["a", "b", "c"]  # one [out]: the value alone
    assert widget.Split("") is None  # the callee gave no array
    assert widget.Join(["a", "b"]) == "a,b"  # a list of text goes in as an array of BSTR


@pytest.mark.parametrize("value", [
    None, True, False, 0, -7, 2**31 - 1, -2**31, 2**40, 2**64 - 1, 1.5, float("inf"), "",
    "grüße €", decimal.Decimal("-12.345"), decimal.Decimal("79228162514264337593543950335"),
    datetime.datetime(2024, 2, 29, 23, 59, 58, 500000), datetime.datetime(1899, 12, 29, 6, 0),
    [1, "a", None, [2.5]], ["x", "y"],
])
def test_values_round_trip(widget, value):
    back = widget.Echo(value)
    assert back == value and type(back) is type(value)


def test_other_values_in(widget):
    assert widget.Echo(datetime.date(2020, 1, 2)) == datetime.datetime(2020, 1, 2)
    assert widget.Echo((1, 2)) == [1, 2]
    assert widget.Echo(b"\x00\xff").tolist() == [0, 255]
    # Objects travel as objects and keep their identity.
    assert widget.Echo(widget) == widget


@pytest.mark.parametrize("dtype", [np.int8, np.uint8, np.int16, np.uint16, np.int32, np.uint32,
                                   np.int64, np.uint64, np.float32, np.float64])
def test_numpy_arrays_round_trip_with_their_type(widget, dtype):
    values = np.arange(-3, 4)[::2].astype(dtype)  # a strided view goes in as its values
    back = widget.Echo(values)
    assert back.dtype == values.dtype and back.tolist() == values.tolist()
    # The array owns the automation array's memory: numpy made no copy of its own.
    assert type(back.base).__name__ == "PyCapsule"


def test_values_without_automation_value_raise_type_errors(widget):
    itself = []
    itself.append(itself)
    for value in [{"a": 1}, object(), 2**64, decimal.Decimal("NaN"), np.zeros((2, 2)), itself,
                  decimal.Decimal("1e-29"), decimal.Decimal(2**96)]:
        with pytest.raises(TypeError, match="Echo"):
            widget.Echo(value)


def test_callee_error_attributes(widget):
    with pytest.raises(knlumen.Error) as caught:
        widget.Fail("it broke")
    e = caught.value
    assert (e.hresult, e.source, e.description, str(e)) == (
        0x80070057, "KNTest.Widget.1", "it broke", "it broke")


@pytest.mark.parametrize("call, message, hresult", [
    (lambda w: w.Greet(), r"Greet\(\): takes 1 to 2 arguments \(0 given\)", 0x8002000E),
    (lambda w: w.Greet("a", "b", "c"), r"Greet\(\): takes 1 to 2 arguments \(3 given\)",
     0x8002000E),
    (lambda w: w.Ping(1), r"Ping\(\): takes 0 arguments \(1 given\)", 0x8002000E),
    (lambda w: w.Greet(greeting="x"), r"Greet\(\): missing parameter 'name'", 0x8002000F),
    (lambda w: w.Greet("a", nope=1), r"Greet\(\): has no parameter 'nope'", 0x80020004),
    (lambda w: w.Greet("a", name="b"), r"Greet\(\): got parameter 'name' twice", 0x8002000E),
    (lambda w: w.Add("x"), r"Add\(\): .*argument 1", 0x80020005),  # refused by the callee
    (lambda w: w.Greet({}), r"Greet\(\): a value of type dict", 0x80020005),
    (lambda w: setattr(w, "Count", "many"), r"Count\(\)", 0x80020005),
])
def test_wrong_arguments_raise_type_errors_naming_the_member(widget, call, message, hresult):
    with pytest.raises(TypeError, match=message) as caught:
        call(widget)
    assert isinstance(caught.value, knlumen.Error) and caught.value.hresult == hresult


def test_unknown_names(widget):
    with pytest.raises(AttributeError, match="Nope"):
        widget.Nope
    with pytest.raises(AttributeError):
        widget.Nope = 1
    for name, hresult in [("KNTest.NoSuchClass", 0x800401F3),  # CO_E_CLASSSTRING
                          ("{00000000-0000-0000-0000-0000000000AB}", 0x80040154)]:  # not registered
        with pytest.raises(knlumen.Error, match=name) as caught:
            knlumen.Dispatch(name)
        assert caught.value.hresult == hresult


def test_dispatch_by_class_id_text():
    widget = knlumen.Dispatch("{73B9D9B9-2367-43A0-956B-D59659FC1D95}")
    assert widget.Greet("id") == "Hello id"


def test_an_event_reaches_the_handler(widget):
    received = []

    class Handler:
        def OnPinged(self, count):
            received.append(count)

    with knlumen.WithEvents(widget, Handler) as events:
        widget.Count = 6
        events.Ping()  # the connection passes members on to the object
        widget.Ping()
    widget.Ping()  # disconnected
    assert received == [7, 8]
    with pytest.raises(TypeError):
        knlumen.WithEvents(knlumen.Dispatch("KNLumen.Instrument"), Handler)


def test_the_raw_data_sinks_event_reaches_the_handler():
    sink = knlumen.Dispatch("KNTransferTypeProject.KNRawDataEventSink")
    received = []

    class Handler:
        def OnNumSelectedItemsModified(self, count):
            received.append(count)

    events = knlumen.WithEvents(sink, Handler)
    sink.FireNumSelectedItemsModified(3)
    del events  # dropping the connection disconnects it
    sink.FireNumSelectedItemsModified(4)
    assert received == [3]


def test_a_failing_handler_is_reported_and_fails_the_event(widget, monkeypatch):
    class Handler:
        def OnPinged(self, count):
            raise ValueError("handler bug")

    unraisable = []
    monkeypatch.setattr(sys, "unraisablehook", unraisable.append)
    events = knlumen.WithEvents(widget, Handler())
    with pytest.raises(knlumen.Error) as caught:
        widget.Ping()  # the widget passes its sink's failure on
    assert caught.value.hresult == 0x80020009  # DISP_E_EXCEPTION
    events.disconnect()
    assert [type(u.exc_value) for u in unraisable] == [ValueError]


def test_an_object_used_after_its_library_is_unloaded_raises():
    # In a process of its own: unloading disconnects every object of the process.
    script = """
import knlumen
w = knlumen.Dispatch("KNTest.Widget")
greet = w.Greet
class Handler:
    def OnPinged(self, count):
        raise SystemExit("an event after unloading")
events = knlumen.WithEvents(w, Handler)
loaded = lambda: "libKNTestSvr" in open("/proc/self/maps").read()
assert loaded()
knlumen.unload_libraries()
assert not loaded()
for use in (lambda: w.Count, lambda: greet("x"), lambda: setattr(w, "Count", 1), lambda: events.Ping(),
            lambda: list(w)):
    try:
        use()
    except knlumen.Error as e:
        assert e.hresult == 0x800401FD, hex(e.hresult)
    else:
        raise SystemExit("no error")
print(knlumen.Dispatch("KNTest.Widget").Greet("again"))
"""
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         env=os.environ, timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout == "Hello again\n"
