"""HOST:PORT and [ADDRESS]:PORT reach the instrument from Python as from the command line, with no
services file entry for the port; a malformed form is refused with its reason."""

import os

import pytest

import knlumen


@pytest.fixture
def analyzer_port(kninstsim, tmp_path, monkeypatch):
    """The stand-in's analyzer command port, with $KN_SERVICES naming an empty file for the test."""
    with open(os.environ["KN_SERVICES"]) as services:
        port = next(line.split()[1].split("/")[0] for line in services
                    if line.startswith("knorca "))
    empty = tmp_path / "services"
    empty.write_text("")
    monkeypatch.setenv("KN_SERVICES", str(empty))
    return port


@pytest.mark.parametrize("form", ["localhost:{}", "[::ffff:127.0.0.1]:{}", "127.0.0.1:{}"])
def test_host_and_port_reach_the_instrument(analyzer_port, form):
    host = form.format(analyzer_port)
    inst = knlumen.Dispatch("KNLumen.Instrument")
    inst.Connect(host)
    try:
        assert [m.Slot for m in inst.Modules] == ["A", "B", "C", "D"]
    finally:
        inst.Close()
    columns = knlumen.acquire(host, "A", labels=["STAT"], states=(0, 1))
    assert columns["STAT"].tolist() == [0, 3]


@pytest.mark.parametrize("host, named", [
    ("localhost:", "'localhost:': the port must be a number from 1 to 65535"),
    ("localhost:99999", "the port must be a number"),
    (":6500", "no host before the port"),
    ("[::1]:6500", "runs over IPv4 only"),
    ("[::ffff:127.0.0.1]6500", "':PORT' or nothing after ']'"),
])
def test_a_malformed_form_names_the_problem(analyzer_port, host, named):
    for call in (lambda: knlumen.Dispatch("KNLumen.Instrument").Connect(host),
                 lambda: knlumen.acquire(host, "A")):
        with pytest.raises(knlumen.Error) as caught:
            call()
        assert named in caught.value.description, caught.value.description
        assert "automation error" not in caught.value.description
