"""Plots two labels of a Rapid Block file's data set against the sample number, with matplotlib
when it is installed (else prints their first values).

    PYTHONPATH=build/test/python python3 examples/python/plot.py FILE [DATASET LABEL1 LABEL2 [OUT.png]]
"""

import sys

import numpy as np

import knlumen


def main(path, dataset="Timing", first="CLK", second="VOUT", out=None):
    columns = knlumen.read_rapid_block(path, dataset, labels=[first, second])
    samples = np.arange(columns[first].size)
    try:
        import matplotlib
        if out:
            matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("matplotlib is not installed; the first values:")
        for n in samples[:10]:
            print(n, columns[first][n], columns[second][n])
        return
    figure, axes = plt.subplots(2, 1, sharex=True)
    for ax, name in zip(axes, (first, second)):
        ax.step(samples, columns[name], where="post")
        ax.set_ylabel(name)
    axes[-1].set_xlabel("sample")
    figure.suptitle(f"{path}: {dataset}")
    if out:
        figure.savefig(out)
    else:
        plt.show()


if __name__ == "__main__":
    main(*sys.argv[1:])
