"""Drives the instrument as a macro does: connect, list the modules, set a trigger, run, and read
the first states of the analyzer's labels.

    PYTHONPATH=build/test/python python3 examples/python/macro.py HOST
"""

import sys

import knlumen


def main(host):
    inst = knlumen.Dispatch("KNLumen.Instrument")
    inst.Connect(host)
    print(f"Connected to {inst.ConnectionName}")
    for module in inst.Modules:
        print(f"  {module.Slot}: {module.Name:<14} {module.Model:<8} {module.Type}")

    analyzer = next(m for m in inst.Modules if m.Type == "Analyzer")
    analyzer.Trigger("ADDR = 1F10", "anystate")
    inst.Start()
    inst.WaitComplete(10)
    print(f"Run: {inst.Status}")

    acquisition = analyzer.Acquisition
    names = [label.Name for label in acquisition.AcquisitionLabels][:3]
    columns = knlumen.acquire(host, analyzer.Name, labels=names, states=(0, 4))
    print("state  " + "  ".join(f"{n:>10}" for n in names))
    for row in range(5):
        print(f"{row:>5}  " + "  ".join(f"{columns[n][row]:>10}" for n in names))
    inst.Close()


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "localhost")
