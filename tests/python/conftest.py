"""Fixtures of the knlumen module's tests: the stand-in instrument as a process of its own, on
free loopback ports, named to the module through a services file ($KN_SERVICES), and the sample
Rapid Block file. CTest sets KN_REGISTRY (the build's libraries, registered), KN_SYSTEM_REGISTRY
(empty: no system-wide registry), KNINSTSIM and KN_SAMPLES_DIR."""

import os
import subprocess

import pytest


def start_kninstsim(folder, *options):
    """kninstsim on free ports with the given options: the process and its services file."""
    program = os.environ.get("KNINSTSIM")
    if not program:
        pytest.skip("KNINSTSIM names no stand-in instrument")
    process = subprocess.Popen([program, "--analyzer-port", "0", "--runcontrol-port", "0",
                                *options], stdout=subprocess.PIPE, text=True)
    lines = [process.stdout.readline() for _ in range(2)]
    services = folder / "services"
    services.write_text("".join(lines))
    return process, str(services)


@pytest.fixture(scope="session")
def kninstsim(tmp_path_factory):
    process, services = start_kninstsim(tmp_path_factory.mktemp("services"))
    os.environ["KN_SERVICES"] = services
    yield "localhost"
    process.terminate()
    process.wait(timeout=10)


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
