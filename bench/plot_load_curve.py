#!/usr/bin/python3
"""The load curve as a picture, from the tables the load benchmarks print.

    bench/plot_load_curve.py [-o OUT.png] FILE...

Each FILE holds what bench_telnet_load, bench_ssh_load or bench_web_load
printed, or only its table: the lines that begin with "|" are read, every
other line is passed over, so several runs may follow one another in one
file.  A line "# series: NAME" names the series the file's rows belong to
(say "telnet, SQLite"); without one the file's name does.  Files with the
same series name make one series.

Plotted against the number of callers, one series per line and store: the
key-to-echo p99 in the login wave, the same once every caller waits, and the
CPU of the waiting nodes.  Where a series has several runs with the same
number of callers, the point is their median and a bar spans them all.

Debian's python3-matplotlib; /usr/bin/python3, which is the one that sees it.
"""

import argparse
import os
import re
import statistics
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (after the backend is chosen)

# What load_run.cpp's print_load_table heads its columns with.
CALLERS = "callers"
WAVE = "wave p50/p99/max ms"
WAITING = "waiting p50/p99/max ms"
NODES_CPU = "CPU nodes"

# The targets the figures are held against: an echo in the login wave
# within 5 ms at the 99th percentile, and a waiting node at 0.005% of a
# core (under 5% for 990).
WAVE_TARGET_MS = 5.0
NODE_CPU_TARGET = 0.005

NUMBER = re.compile(r"-?\d+(?:\.\d+)?")


def cells(line):
    """The cells of a Markdown table row, stripped."""
    return [c.strip() for c in line.strip().strip("|").split("|")]


def numbers(cell):
    return [float(n) for n in NUMBER.findall(cell)]


def read_runs(path):
    """The series name and one dict per table row of the file."""
    series = None
    rows = []
    heading = None
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            text = line.strip()
            if text.startswith("# series:"):
                series = text[len("# series:"):].strip()
                continue
            if not text.startswith("|"):
                heading = None
                continue
            row = cells(text)
            if row and row[0] == CALLERS:
                heading = row
                continue
            if heading is None or set("".join(row)) <= set("-: "):
                continue
            if len(row) != len(heading):
                sys.exit(f"{path}:{number}: {len(row)} cells under a heading of {len(heading)}")
            named = dict(zip(heading, row))
            try:
                rows.append({
                    "callers": int(numbers(named[CALLERS])[0]),
                    "wave_p99": numbers(named[WAVE])[1],
                    "waiting_p99": numbers(named[WAITING])[1],
                    "nodes_cpu": numbers(named[NODES_CPU])[0],
                })
            except (KeyError, IndexError) as e:
                sys.exit(f"{path}:{number}: not a row of the load table ({e})")
    if not rows:
        sys.exit(f"{path}: no row of the load table")
    return series or os.path.splitext(os.path.basename(path))[0], rows


def plot(series, out):
    panels = [
        ("wave_p99", "key to echo, p99 (ms)\nwhile the callers log in"),
        ("waiting_p99", "key to echo, p99 (ms)\nwith every caller waiting"),
        ("nodes_cpu", "CPU of the waiting nodes\n(% of one core)"),
    ]
    markers = ["o", "s", "^", "D", "v", "P", "X"]
    fig, axes = plt.subplots(len(panels), 1, figsize=(8, 10), sharex=True)
    all_callers = sorted({r["callers"] for rows in series.values() for r in rows})
    # Where several series were measured at the same number of callers,
    # their points are set a little apart so that one does not hide another.
    spread = max(all_callers) * 0.012
    names = list(series)
    sharing = {x: [n for n in names if any(r["callers"] == x for r in series[n])]
               for x in all_callers}

    def shifted(name, x):
        place = sharing[x].index(name)
        return x + (place - (len(sharing[x]) - 1) / 2) * spread

    for index, (name, rows) in enumerate(series.items()):
        by_callers = {}
        for r in rows:
            by_callers.setdefault(r["callers"], []).append(r)
        xs = sorted(by_callers)
        shown_at = [shifted(name, x) for x in xs]
        for ax, (key, _) in zip(axes, panels):
            values = [[r[key] for r in by_callers[x]] for x in xs]
            mid = [statistics.median(v) for v in values]
            low = [m - min(v) for m, v in zip(mid, values)]
            high = [max(v) - m for m, v in zip(mid, values)]
            ax.errorbar(shown_at, mid, yerr=[low, high], marker=markers[index % len(markers)],
                        capsize=4, linewidth=1.5, markersize=6, label=name)
    axes[0].axhline(WAVE_TARGET_MS, color="grey", linestyle=":", linewidth=1)
    axes[0].annotate(f"target {WAVE_TARGET_MS:g} ms", (all_callers[0], WAVE_TARGET_MS),
                     textcoords="offset points", xytext=(0, -12), color="grey", fontsize=9)
    span = [0, max(all_callers) * 1.05]
    axes[2].plot(span, [NODE_CPU_TARGET * x for x in span], color="grey", linestyle=":",
                 linewidth=1)
    axes[2].annotate(f"target {NODE_CPU_TARGET:g}% a node", (span[1], NODE_CPU_TARGET * span[1]),
                     textcoords="offset points", xytext=(-110, -4), color="grey", fontsize=9)
    for ax, (_, label) in zip(axes, panels):
        ax.set_ylabel(label)
        ax.set_ylim(bottom=0)
        ax.grid(True, linewidth=0.4, alpha=0.6)
    axes[-1].set_xlabel("callers on line")
    axes[-1].set_xticks(all_callers)
    axes[-1].set_xlim(0, max(all_callers) * 1.05)
    axes[0].legend(loc="lower right", fontsize=9)
    fig.suptitle("pelorand serve under load (bench_telnet_load, bench_ssh_load, bench_web_load)",
                 fontsize=11)
    fig.tight_layout()
    fig.savefig(out, dpi=100)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("files", nargs="+", metavar="FILE", help="a load benchmark's output")
    parser.add_argument("-o", "--output", default="load-curve.png", help="the PNG to write")
    args = parser.parse_args()
    series = {}
    for path in args.files:
        name, rows = read_runs(path)
        series.setdefault(name, []).extend(rows)
    plot(series, args.output)
    print(f"{args.output}: {', '.join(series)}")


if __name__ == "__main__":
    main()
