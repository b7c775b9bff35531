"""Every failure says why: the description and source of the failing call reach knlumen.Error,
from the helpers and from calls into objects alike."""

import socket

import pytest

import knlumen


@pytest.fixture
def closed_port_services(tmp_path, monkeypatch):
    """A services file naming a loopback port on which nothing listens."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    services = tmp_path / "services"
    services.write_text(f"knorca {port}/tcp\n")
    monkeypatch.setenv("KN_SERVICES", str(services))


def connect(host):
    knlumen.Dispatch("KNLumen.Instrument").Connect(host)


FAILURES = [
    ("unreachable host", lambda h, f: knlumen.acquire("127.0.0.1", "A"), "connect"),
    ("unknown host", lambda h, f: knlumen.acquire("nohost.invalid", "A"), "nohost.invalid"),
    ("wrong module", lambda h, f: knlumen.acquire(h, "Nope<Z>"), "Nope<Z>"),
    ("wrong label", lambda h, f: knlumen.acquire(h, "A", labels=["NOLABEL"]), "NOLABEL"),
    ("bad range", lambda h, f: knlumen.acquire(h, "A", states=(0, 99999999)), "99999999"),
    ("empty range", lambda h, f: knlumen.acquire(h, "A", states=(5, 1)), "5..1"),
    ("missing file", lambda h, f: knlumen.read_rapid_block("/nonexistent/a.rbk", "Timing"),
     "nonexistent"),
    ("unknown data set", lambda h, f: knlumen.read_rapid_block(f, "No such set"), "No such set"),
    ("object call", lambda h, f: connect("nohost.invalid"), "nohost.invalid"),
    ("unknown class", lambda h, f: knlumen.Dispatch("No.Such.Class"), "No.Such.Class"),
]


@pytest.mark.parametrize("call, named", [row[1:] for row in FAILURES],
                         ids=[row[0] for row in FAILURES])
def test_each_failure_names_the_problem(request, kninstsim, sample_file, call, named):
    if request.node.callspec.id == "unreachable host":
        request.getfixturevalue("closed_port_services")
    with pytest.raises(knlumen.Error) as caught:
        call(kninstsim, sample_file)
    e = caught.value
    assert e.hresult & 0x80000000, hex(e.hresult)
    assert named.lower() in e.description.lower()
    assert str(e) == e.description  # the message is the description, nothing generic
    assert "automation error" not in e.description


def test_gateway_failures_keep_their_source(kninstsim):
    with pytest.raises(knlumen.Error) as caught:
        knlumen.acquire(kninstsim, "A", states=(0, 99999999))
    assert caught.value.source == "KNLumen.GatewayTrace.1"
