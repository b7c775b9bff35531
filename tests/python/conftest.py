"""Fixtures of the knlumen module's tests: the stand-in instrument as a process of its own, on
free loopback ports, named to the module through a services file ($KN_SERVICES), and the sample
Rapid Block file. CTest sets KN_REGISTRY (the build's libraries, registered), KN_SYSTEM_REGISTRY
(empty: no system-wide registry), KNINSTSIM and KN_SAMPLES_DIR."""

import contextlib
import os
import subprocess

import pytest


@contextlib.contextmanager
def running_kninstsim(folder, *options):
    """kninstsim with options, on free ports named in a services file in folder that $KN_SERVICES
    names while it runs; the process."""
    program = os.environ.get("KNINSTSIM")
    if not program:
        pytest.skip("KNINSTSIM names no stand-in instrument")
    process = subprocess.Popen([program, *options, "--analyzer-port", "0", "--runcontrol-port",
                                "0"], stdout=subprocess.PIPE, text=True)
    lines = [process.stdout.readline() for _ in range(2)]
    services = folder / "services"
    services.write_text("".join(lines))
    before = os.environ.get("KN_SERVICES")
    os.environ["KN_SERVICES"] = str(services)
    try:
        yield process
    finally:
        if before is None:
            os.environ.pop("KN_SERVICES", None)
        else:
            os.environ["KN_SERVICES"] = before
        process.terminate()
        process.wait(timeout=10)


@pytest.fixture(scope="session")
def kninstsim(tmp_path_factory):
    with running_kninstsim(tmp_path_factory.mktemp("services")):
        yield "localhost"


@pytest.fixture
def instrument(kninstsim):
    import knlumen
    inst = knlumen.Dispatch("KNLumen.Instrument")
    inst.Connect(kninstsim)
    yield inst
    inst.Close()


@pytest.fixture
def widget():
    import knlumen
    return knlumen.Dispatch("KNTest.Widget")


@pytest.fixture(scope="session")
def sample_file():
    return os.path.join(os.environ.get("KN_SAMPLES_DIR", "data/samples"), "rapid_block_demo.rbk")
