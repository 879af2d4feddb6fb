"""Bar charts of the benchmark figures in benchmarks/results/figures.json.

    python benchmarks/plot_performance.py [--results FILE] [--out DIRECTORY]

writes, by default into docs/images/:
  performance-summary.png   one bar per headline comparison (the README's picture);
  performance-<id>.png      one chart per feature: a group of bars per corpus or case, one bar
                            per peer side by side.
A bar runs from the peer's speed (1x, the dashed line) to the middle of the measured range
(geometric mean of its low and high ends), upwards or rightwards when we are faster; a black line
spans the range. The axis is logarithmic.

The figures file holds, per feature, the ratios that its benchmark prints (our speed over the
peer's). To refresh it: run the benchmarks (PYTHONPATH=tests python benchmarks/bench_*.py, several
times on a quiet machine), copy each ratio or its range over the runs into the matching "results" entry
("low" and "high" equal for a single run), then run this script and look at the pictures.
"""

import argparse
import json
import math
import os
import textwrap

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.ticker import FixedLocator, FuncFormatter, NullLocator  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
COLOURS = ["#2f6db5", "#e08a2c", "#3d9b5c", "#b8475a", "#7b5ea7", "#8c6d46"]


def middle(row):
    return math.sqrt(row["low"] * row["high"])


def log_axis(axis, values, direction, headroom=1.8):
    """A logarithmic axis from below the smallest to above the largest value, ticks as '4x'."""
    low = min(min(values), 1.0) / 1.6
    high = max(values) * headroom
    ticks = [t for t in (0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50, 100, 200, 500) if low <= t <= high]
    (axis.set_xscale if direction == "x" else axis.set_yscale)("log")
    (axis.set_xlim if direction == "x" else axis.set_ylim)(low, high)
    scale = axis.xaxis if direction == "x" else axis.yaxis
    scale.set_major_locator(FixedLocator(ticks))
    scale.set_minor_locator(NullLocator())
    scale.set_major_formatter(FuncFormatter(lambda value, _: f"{value:g}x"))
    (axis.axvline if direction == "x" else axis.axhline)(1.0, color="#555555", linestyle="--", linewidth=1)


def label_value(row):
    """The range as the figures file writes it: 11.0 stays 11.0, 62 stays 62."""
    if row["low"] == row["high"]:
        return f"{row['low']}x"
    return f"{row['low']}-{row['high']}x"


def feature_chart(feature, path):
    """Grouped vertical bars: one group per case, one bar per series."""
    cases = list(dict.fromkeys(row["case"] for row in feature["results"]))
    series = list(dict.fromkeys(row["series"] for row in feature["results"]))
    rows = {(row["case"], row["series"]): row for row in feature["results"]}
    width = 0.8 / len(series)
    upright = len(series) >= 4  # narrow bars: value labels turned upright
    figure, axis = plt.subplots(figsize=(min(11.0, max(5.5, 1.5 + 0.5 * len(cases) * len(series))), 4.6))
    for index, name in enumerate(series):
        positions, heights, errors, texts = [], [], [[], []], []
        for position, case in enumerate(cases):
            row = rows.get((case, name))
            if row is None:
                continue
            positions.append(position - 0.4 + width * (index + 0.5))
            heights.append(middle(row))
            errors[0].append(middle(row) - row["low"])
            errors[1].append(row["high"] - middle(row))
            texts.append(label_value(row))
        # Bars start at 1x (the peer's speed), upwards when we are faster, downwards when slower.
        bars = axis.bar(positions, [height - 1.0 for height in heights], width * 0.92, bottom=1.0, label=name,
                        color=COLOURS[index % len(COLOURS)])
        spans = [(p, h - lo, h + hi) for p, h, lo, hi in zip(positions, heights, *errors) if lo or hi]
        if spans:
            axis.vlines([p for p, _, _ in spans], [lo for _, lo, _ in spans], [hi for _, _, hi in spans],
                        color="black", linewidth=1)
        for bar, text, top in zip(bars, texts, [max(h + e, 1.0) for h, e in zip(heights, errors[1])]):
            axis.text(bar.get_x() + bar.get_width() / 2, top * 1.08, text, ha="center", va="bottom",
                      fontsize=7, rotation=90 if upright else 0)
    log_axis(axis, [row["high"] for row in feature["results"]] + [row["low"] for row in feature["results"]], "y",
             headroom=3.2 if upright else 1.8)
    axis.set_xticks(range(len(cases)))
    axis.set_xticklabels(["\n".join(textwrap.wrap(case, 16)) for case in cases], fontsize=8)
    axis.tick_params(axis="x", length=0)
    axis.set_ylabel("speed-up (ours over the peer)")
    axis.set_title(feature["title"], fontsize=10)
    axis.legend(fontsize=8, loc="upper center", bbox_to_anchor=(0.5, -0.13), frameon=False,
                ncol=min(len(series), 5))
    axis.spines[["top", "right"]].set_visible(False)
    figure.tight_layout()
    figure.savefig(path, dpi=110)
    plt.close(figure)


def headline_rows(feature, headline):
    rows = [row for row in feature["results"] if row["series"] == headline["series"]
            and ("cases" not in headline or row["case"] in headline["cases"])]
    if not rows:
        raise SystemExit(f"{feature['id']}: headline {headline['label']!r} matches no result")
    return {"low": min(row["low"] for row in rows), "high": max(row["high"] for row in rows)}


def summary_chart(features, path):
    """Horizontal bars, one per headline comparison, in the order of the file."""
    entries = [(headline["label"], headline_rows(feature, headline), index)
               for index, feature in enumerate(features) for headline in feature["headlines"]]
    figure, axis = plt.subplots(figsize=(8.0, 0.42 * len(entries) + 1.2))
    positions = list(range(len(entries)))[::-1]
    for position, (label, row, index) in zip(positions, entries):
        axis.barh(position, middle(row) - 1.0, 0.7, left=1.0, color=COLOURS[index % len(COLOURS)])
        if row["low"] != row["high"]:
            axis.plot([row["low"], row["high"]], [position, position], color="black", linewidth=1)
        axis.text(max(row["high"], 1.0) * 1.1, position, label_value(row), va="center", fontsize=8)
    log_axis(axis, [row["low"] for _, row, _ in entries] + [row["high"] for _, row, _ in entries], "x")
    axis.set_yticks(positions)
    axis.set_yticklabels([label for label, _, _ in entries], fontsize=8)
    axis.set_xlabel("speed-up (ours over the peer; 1x = the same speed)")
    axis.set_title("orvane against its peers, one thread", fontsize=10)
    axis.spines[["top", "right"]].set_visible(False)
    figure.tight_layout()
    figure.savefig(path, dpi=110)
    plt.close(figure)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--results", default=os.path.join(HERE, "results", "figures.json"))
    parser.add_argument("--out", default=os.path.join(ROOT, "docs", "images"))
    arguments = parser.parse_args()
    with open(arguments.results, encoding="utf-8") as handle:
        features = json.load(handle)["features"]
    os.makedirs(arguments.out, exist_ok=True)
    written = [os.path.join(arguments.out, "performance-summary.png")]
    summary_chart(features, written[0])
    for feature in features:
        written.append(os.path.join(arguments.out, f"performance-{feature['id']}.png"))
        feature_chart(feature, written[-1])
    for path in written:
        print(os.path.relpath(path))


if __name__ == "__main__":
    main()
