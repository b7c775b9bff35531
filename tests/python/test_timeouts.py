"""Time-outs and Ctrl-C against a stalled instrument: kninstsim answering each command only after
a minute. A time-out ends the call at its deadline, Ctrl-C at once, and the session is closed."""

import os
import shutil
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import knlumen
from conftest import running_kninstsim


@pytest.fixture(scope="module")
def stalled(tmp_path_factory, kninstsim):
    """The services file of an instrument that is slow to answer every command; $KN_SERVICES
    keeps naming the working one."""
    folder = tmp_path_factory.mktemp("stalled")
    working = os.environ["KN_SERVICES"]
    with running_kninstsim(folder, "--delay", "60000"):
        os.environ["KN_SERVICES"] = working
        yield str(folder / "services")


@pytest.fixture
def stalled_env(stalled, monkeypatch):
    monkeypatch.setenv("KN_SERVICES", stalled)
    yield
    knlumen.set_timeout(None)


# The gateway's waits count in whole milliseconds on a clock of their own: a time-out may end a
# hair before the deadline as this process's clock sees it.
EARLY = 0.01


def elapsed(call):
    start = time.monotonic()
    with pytest.raises(knlumen.Timeout) as caught:
        call()
    return time.monotonic() - start, caught.value


def test_timeout_keyword_ends_acquire_at_its_deadline(stalled_env):
    took, e = elapsed(lambda: knlumen.acquire("localhost", "A", timeout=0.5))
    assert 0.5 - EARLY <= took < 1.5, took
    assert isinstance(e, TimeoutError) and isinstance(e, knlumen.Error)
    assert "localhost" in str(e) and "0.5 s" in str(e)
    assert "No reply" in e.description and e.source == "KNLumen.GatewayTrace.1"
    assert knlumen.get_timeout() == 0  # the keyword leaves the module's setting as it was


def test_module_setting_limits_objects_connected_after_it(stalled_env):
    assert knlumen.get_timeout() == 0  # waits for ever unless told
    knlumen.set_timeout(0.4)
    assert knlumen.get_timeout() == 0.4
    instrument = knlumen.Dispatch("KNLumen.Instrument")
    took, e = elapsed(lambda: instrument.Connect("localhost"))
    assert 0.4 - EARLY <= took < 1.4, took
    assert "localhost" in str(e) and "0.4 s" in str(e)
    instrument.Close()  # the session was closed already: nothing waits
    took, e = elapsed(lambda: knlumen.acquire("localhost", "A"))
    assert took < 1.4, took
    knlumen.set_timeout(0)
    assert knlumen.get_timeout() == 0
    for wrong in (-1, 86401, float("nan")):
        with pytest.raises(ValueError):
            knlumen.set_timeout(wrong)
    with pytest.raises(ValueError):
        knlumen.acquire("localhost", "A", timeout=-1)


def test_blocked_calls_let_other_threads_run(stalled_env):
    ticks = []
    stop = threading.Event()

    def count():
        while not stop.is_set():
            ticks.append(1)
            time.sleep(0.01)

    worker = threading.Thread(target=count)
    worker.start()
    try:
        elapsed(lambda: knlumen.acquire("localhost", "A", timeout=0.6))
    finally:
        stop.set()
        worker.join()
    assert len(ticks) > 20  # the worker ran while acquire waited


# The child blocks in the call, is interrupted, then shows the instrument object still usable:
# closed without waiting, then connected to a working instrument.
CHILD = textwrap.dedent("""
    import os, signal, sys
    signal.signal(signal.SIGINT, signal.default_int_handler)  # as an interactive python has it
    import knlumen
    working, stalled, call = sys.argv[1:]
    instrument = knlumen.Dispatch("KNLumen.Instrument")
    print("blocked", flush=True)
    try:
        if call == "acquire":
            knlumen.acquire("localhost", "A")
        else:
            instrument.Connect("localhost")
    except KeyboardInterrupt:
        print("interrupted", flush=True)
    instrument.Close()
    os.environ["KN_SERVICES"] = working
    instrument.Connect("localhost")
    print("modules", instrument.Modules.Count, flush=True)
    instrument.Close()
    os.environ["KN_SERVICES"] = stalled
    # A handler set anew after the calls began is Python's own again; Ctrl-C still ends the wait.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    knlumen.acquire("localhost", "A")  # blocks again, on the stalled instrument
""")


@pytest.mark.parametrize("call", ["acquire", "Connect"])
def test_ctrl_c_interrupts_a_blocked_call_at_once(stalled, kninstsim, call):
    env = dict(os.environ, KN_SERVICES=stalled)
    working = os.environ["KN_SERVICES"]
    child = subprocess.Popen([sys.executable, "-c", CHILD, working, stalled, call], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "blocked\n"
        time.sleep(0.5)  # well inside the call
        start = time.monotonic()
        child.send_signal(signal.SIGINT)
        assert child.stdout.readline() == "interrupted\n"
        assert time.monotonic() - start < 1
        assert child.stdout.readline() == "modules 4\n"
        # Uncaught, the interrupt of the last call ends the script as Python's own would.
        time.sleep(0.5)
        start = time.monotonic()
        child.send_signal(signal.SIGINT)
        _, err = child.communicate(timeout=5)
        assert time.monotonic() - start < 1
        assert child.returncode != 0 and err.rstrip().endswith("KeyboardInterrupt")
    finally:
        child.kill()
        child.wait()


# Property gets, each a call into the object; $1 of them.
GETS = textwrap.dedent("""
    import signal, sys
    signal.signal(signal.SIGINT, signal.default_int_handler)
    import knlumen
    widget = knlumen.Dispatch("KNTest.Widget")
    for _ in range(int(sys.argv[1])):
        widget.Count
""")


@pytest.mark.skipif(not shutil.which("strace"), reason="needs strace")
def test_calls_leave_the_interrupt_handler_alone(tmp_path):
    """Ctrl-C's handling costs a call no system call: SIGINT's handler is set up once, not around
    every call."""
    def sigint_changes(gets):
        trace = tmp_path / f"trace{gets}"
        run = subprocess.run(["strace", "-f", "-qq", "-e", "trace=rt_sigaction", "-o", str(trace),
                              sys.executable, "-c", GETS, str(gets)], capture_output=True,
                             text=True)
        if run.returncode != 0 and not trace.exists():
            pytest.skip("strace cannot trace here: " + run.stderr.strip())
        assert run.returncode == 0, run.stderr
        return trace.read_text().count("rt_sigaction(SIGINT,")

    assert sigint_changes(2000) - sigint_changes(0) < 10
