#!/usr/bin/env python3
"""Draws a vxsim report: vxplot REPORT.json BASE writes BASE.png and BASE.svg.

Left column the whole run, right column the steady state (from the end of
the lock window on): oscillator error, DAC code, and both PHY clocks'
error to TAI. Fault windows are shaded; lock, clock sets and PHY clock
sets and steps are marked.
"""
import json
import math
import sys

import matplotlib

matplotlib.use("Agg")
# Text stays text in the SVG: searchable, and sharp at any size.
matplotlib.rcParams["svg.fonttype"] = "none"
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.ticker import MaxNLocator  # noqa: E402

PHY_STYLE = [
    {"color": "#7fb3e0", "lw": 2.4, "ls": "-", "label": "PHY 0"},
    {"color": "#c0392b", "lw": 0.9, "ls": "--", "label": "PHY 1"},
]


def robust_limits(values, pad=0.15, floor=1.0):
    """Limits that hold all but the wildest 0.5 % at either end."""
    v = sorted(x for x in values if x is not None and math.isfinite(x))
    if not v:
        return -floor, floor
    lo = v[int(0.005 * (len(v) - 1))]
    hi = v[int(math.ceil(0.995 * (len(v) - 1)))]
    lo, hi = min(lo, 0.0), max(hi, 0.0)
    span = max(hi - lo, floor)
    return lo - pad * span, hi + pad * span


def mark_run(ax, rep, lo_s, hi_s, text=True):
    for f in rep.get("faults", []):
        a, b = max(f["from_s"], lo_s), min(f["to_s"], hi_s)
        if a < b:
            ax.axvspan(a, b, color="#f2c14e", alpha=0.25, lw=0)
            if text:
                ax.text(a, 1.0, " " + f["what"], transform=ax.get_xaxis_transform(), va="top",
                        fontsize=7, color="#8a6d00")
    lock = rep["summary"].get("time_to_lock_s")
    if lock is not None and lo_s <= lock <= hi_s:
        ax.axvline(lock, color="#2ca02c", lw=0.8, ls=":")
    for r in rep["records"]:
        if not lo_s <= r["s"] <= hi_s:
            continue
        for e in r["events"]:
            if e.startswith("clock set"):
                ax.axvline(r["s"], color="#9467bd", lw=0.8, ls="--")
            elif e.startswith("tai_offset"):
                ax.axvline(r["s"], color="#8c564b", lw=0.8, ls="-.")


def mark_phys(ax, rep, lo_s, hi_s):
    for r in rep["records"]:
        if not lo_s <= r["s"] <= hi_s:
            continue
        for e in r["events"]:
            for p in (0, 1):
                tag = "phy%d " % p
                if e.startswith(tag + "set") or e.startswith(tag + "step") or e.startswith(tag + "manual"):
                    ax.plot([r["s"]], [0], marker="v" if p == 0 else "^", ms=6,
                            color=PHY_STYLE[p]["color"], ls="none",
                            transform=ax.get_xaxis_transform())


def legend_marks(fig):
    from matplotlib.lines import Line2D
    from matplotlib.patches import Patch
    handles = [
        Line2D([], [], color=PHY_STYLE[0]["color"], ls="-", lw=2.4, label="PHY 0 error"),
        Line2D([], [], color=PHY_STYLE[1]["color"], ls="--", label="PHY 1 error"),
        Line2D([], [], color="#2ca02c", ls=":", label="lock"),
        Line2D([], [], color="#9467bd", ls="--", label="system clock set"),
        Line2D([], [], color="#8c564b", ls="-.", label="tai_offset written"),
        Line2D([], [], color="gray", marker="v", ls="none", label="PHY clock set or stepped"),
        Patch(color="#f2c14e", alpha=0.4, label="fault window"),
    ]
    fig.legend(handles=handles, loc="lower center", ncol=7, fontsize=8, frameon=False)


def main(argv):
    if len(argv) != 3:
        print("usage: vxplot REPORT.json BASE", file=sys.stderr)
        return 2
    with open(argv[1]) as f:
        rep = json.load(f)
    recs = rep["records"]
    if not recs:
        print("vxplot: the report has no records", file=sys.stderr)
        return 1
    s = [r["s"] for r in recs]
    osc = [r["osc_error_ppb"] for r in recs]
    dac = [r["dac_code"] for r in recs]
    phc = [[r["phc_error_ns"][p] for r in recs] for p in (0, 1)]
    first, last = s[0], s[-1]
    summary = rep["summary"]
    steady = summary.get("steady_from_s") or first
    if steady > last:
        steady = first

    fig, axes = plt.subplots(3, 2, figsize=(14, 9.5), sharex="col")
    opt = rep["options"]
    fig.suptitle("vxsim %s, seed %d: oscillator %g ppb off at mid-scale, %g ppb per DAC code"
                 % (rep["scenario"], opt["seed"], opt["osc_offset_ppb"], opt["dac_slope_ppb"]))
    for col, (lo_s, hi_s) in enumerate(((first, last), (steady, last))):
        sel = [i for i, x in enumerate(s) if lo_s <= x <= hi_s]
        xs = [s[i] for i in sel]
        ax_osc, ax_dac, ax_phc = axes[0][col], axes[1][col], axes[2][col]
        view = "whole run" if col == 0 else "steady state, from %d s" % steady

        ax_osc.plot(xs, [osc[i] for i in sel], color="black", lw=0.8)
        ax_osc.set_title("Oscillator frequency error (%s)" % view, fontsize=10)
        if col == 0:
            ax_osc.set_yscale("symlog", linthresh=10)
            ax_osc.set_ylabel("error (ppb, log beyond ±10)")
        else:
            ax_osc.set_ylim(*robust_limits([osc[i] for i in sel], floor=2))
            ax_osc.set_ylabel("error (ppb)")

        ax_dac.plot(xs, [dac[i] for i in sel], color="#444444", lw=0.8)
        lo, hi = min(dac[i] for i in sel), max(dac[i] for i in sel)
        ax_dac.set_ylim(lo - max(2, 0.1 * (hi - lo)), hi + max(2, 0.1 * (hi - lo)))
        ax_dac.ticklabel_format(axis="y", useOffset=False, style="plain")
        ax_dac.yaxis.set_major_locator(MaxNLocator(integer=True))
        ax_dac.set_title("DAC code (%s)" % view, fontsize=10)
        ax_dac.set_ylabel("code (0 to 65535)")

        for p in (0, 1):
            ys = [phc[p][i] for i in sel]
            st = PHY_STYLE[p]
            ax_phc.plot(xs, [float("nan") if y is None else y for y in ys], color=st["color"], lw=st["lw"],
                        ls=st["ls"], alpha=0.85)
        ax_phc.set_title("PHY clock error to TAI (%s)" % view, fontsize=10)
        if col == 0:
            ax_phc.set_yscale("symlog", linthresh=100)
            ax_phc.set_ylabel("error (ns, log beyond ±100)")
        else:
            # Beyond 1500 ns the module counts a second out of range: a
            # planned step (TAI change), left off the scale here.
            vals = [phc[p][i] for p in (0, 1) for i in sel
                    if phc[p][i] is not None and abs(phc[p][i]) <= 1500]
            ax_phc.set_ylim(*robust_limits(vals, floor=20))
            ax_phc.set_ylabel("error (ns)")
        ax_phc.set_xlabel("time since power-up (s)")
        mark_phys(ax_phc, rep, lo_s, hi_s)
        for ax in (ax_osc, ax_dac, ax_phc):
            mark_run(ax, rep, lo_s, hi_s, text=ax is ax_osc)
            ax.grid(True, color="#dddddd", lw=0.5)
            if ax is not ax_dac:
                ax.axhline(0, color="#999999", lw=0.5)
            ax.set_xlim(lo_s, max(hi_s, lo_s + 1))

    notes = []
    if summary.get("time_to_lock_s") is not None:
        notes.append("lock at %d s" % summary["time_to_lock_s"])
    if summary.get("osc_rms_ppb") is not None:
        notes.append("oscillator %.2f ppb RMS, %.2f ppb max" % (summary["osc_rms_ppb"], summary["osc_max_ppb"]))
    for p in (0, 1):
        if summary["phc_rms_ns"][p] is not None:
            notes.append("PHY %d %.1f ns RMS, %.0f ns max" % (p, summary["phc_rms_ns"][p], summary["phc_max_ns"][p]))
    if notes:
        fig.text(0.5, 0.935, "steady state: " + "; ".join(notes), ha="center", fontsize=9)
    legend_marks(fig)
    fig.tight_layout(rect=(0, 0.04, 1, 0.93))
    base = argv[2]
    fig.savefig(base + ".png", dpi=110)
    fig.savefig(base + ".svg")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
