"""Runs the instrument's compare tool and lists its label pairs and the differences it found.

    PYTHONPATH=build/test/python python3 examples/python/compare.py HOST [TOOL]
"""

import sys

import knlumen


def main(host, tool_name):
    inst = knlumen.Dispatch("KNLumen.Instrument")
    inst.Connect(host)
    compare = inst.GetToolByName(tool_name)
    for pair in compare.CompareLabelPairs:
        print(f"pair {pair.Name}: mask {pair.Mask}")
    print(f"{compare.Execute()} differences")
    inst.Close()


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "localhost",
         sys.argv[2] if len(sys.argv) > 2 else "Compare1")
