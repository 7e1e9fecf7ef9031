#!/usr/bin/python3
"""Draws a vxsim report: vxplot REPORT.json BASE writes BASE.png and BASE.svg.

Left column the whole run, right column the steady state (from the end of
the lock window on): oscillator error, DAC code, and both PHY clocks'
error to TAI. Fault windows are shaded; lock, clock sets, the time known
falling and coming back, PHY clock sets and steps are marked. The legend
lists only the marks the picture has.
"""
import json
import math
import sys

# Debian's python3 (the line above), which python3-matplotlib belongs to.
try:
    import matplotlib

    matplotlib.use("Agg")
    # Text stays text in the SVG: searchable, and sharp at any size.
    matplotlib.rcParams["svg.fonttype"] = "none"
    import matplotlib.pyplot as plt
    from matplotlib.lines import Line2D
    from matplotlib.patches import Patch
    from matplotlib.ticker import MaxNLocator
except ImportError as e:
    plt = None
    IMPORT_ERROR = str(e)

PHY_STYLE = [
    {"color": "#7fb3e0", "lw": 2.4, "ls": "-", "label": "PHY 0"},
    {"color": "#c0392b", "lw": 0.9, "ls": "--", "label": "PHY 1"},
]

# Vertical lines across every panel: (color, style, legend text).
LINES = {
    "lock": ("#2ca02c", ":", "lock"),
    "clock set": ("#9467bd", "--", "system clock set"),
    "tai_offset": ("#8c564b", "-.", "tai_offset written"),
    "time known fell": ("#d62728", (0, (4, 2, 1, 2)), "time known fell"),
    "time known again": ("#17becf", (0, (4, 2, 1, 2)), "time known again"),
}


class Legend:
    """The legend's entries, added as their marks are drawn."""

    ORDER = ["PHY 0 error", "PHY 1 error", "lock", "system clock set", "tai_offset written",
             "time known fell", "time known again", "PHY clock set", "PHY clock stepped",
             "fault window"]

    def __init__(self):
        self.handles = {}

    def line(self, key):
        color, ls, label = LINES[key]
        self.handles.setdefault(label, Line2D([], [], color=color, ls=ls, label=label))
        return color, ls

    def add(self, label, handle):
        self.handles.setdefault(label, handle)

    def draw(self, fig):
        handles = [self.handles[k] for k in self.ORDER if k in self.handles]
        fig.legend(handles=handles, loc="lower center", ncol=len(handles), fontsize=8,
                   frameon=False)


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


def symlog_axis(ax, values, linthresh):
    """Log beyond +-linthresh. Each side with data reaches a whole decade
    and every decade is a labelled tick, the negative ones too: left to
    itself matplotlib labels none inside the linear part, where the
    negative side's data often stays."""
    ax.set_yscale("symlog", linthresh=linthresh)
    v = [x for x in values if x is not None and math.isfinite(x)]
    if not v:
        return

    def decades(x):
        return range(round(math.log10(linthresh)),
                     math.ceil(math.log10(max(abs(x), linthresh))) + 1)

    ticks = [0.0]
    if min(v) < 0:
        ticks = [-10.0 ** k for k in reversed(decades(min(v)))] + ticks
    if max(v) > 0:
        ticks += [10.0 ** k for k in decades(max(v))]
    if len(ticks) == 1:
        ticks = [-linthresh, 0.0, linthresh]
    ax.set_ylim(ticks[0], ticks[-1])
    ax.set_yticks(ticks)


def events_at(rep, lo_s, hi_s):
    for r in rep["records"]:
        if lo_s <= r["s"] <= hi_s:
            for e in r["events"]:
                yield r["s"], e


def mark_run(ax, rep, lo_s, hi_s, legend, text=True):
    for f in rep.get("faults", []):
        a, b = max(f["from_s"], lo_s), min(f["to_s"], hi_s)
        if a < b:
            ax.axvspan(a, b, color="#f2c14e", alpha=0.25, lw=0)
            legend.add("fault window", Patch(color="#f2c14e", alpha=0.4, label="fault window"))
            if text:
                ax.text(a, 1.0, " " + f["what"], transform=ax.get_xaxis_transform(), va="top",
                        fontsize=7, color="#8a6d00")
    lock = rep["summary"].get("time_to_lock_s")
    if lock is not None and lo_s <= lock <= hi_s:
        color, ls = legend.line("lock")
        ax.axvline(lock, color=color, lw=0.8, ls=ls)
    for s, e in events_at(rep, lo_s, hi_s):
        for key in ("clock set", "tai_offset"):
            if e.startswith(key):
                color, ls = legend.line(key)
                ax.axvline(s, color=color, lw=0.8, ls=ls)
    # The summary has these; the records only hold the flag itself.
    for e in rep["summary"].get("events", []):
        if e["text"] in ("time known fell", "time known again") and lo_s <= e["s"] <= hi_s:
            color, ls = legend.line(e["text"])
            ax.axvline(e["s"], color=color, lw=1.0, ls=ls)


def mark_phys(ax, rep, lo_s, hi_s, legend):
    """Sets as triangles at the foot of the panel, steps (the steering's
    and a planned one alike) as ticks at its head."""
    for s, e in events_at(rep, lo_s, hi_s):
        for p in (0, 1):
            tag = "phy%d " % p
            if e.startswith(tag + "set") or e.startswith(tag + "manual"):
                ax.plot([s], [0], marker="v" if p == 0 else "^", ms=6,
                        color=PHY_STYLE[p]["color"], ls="none",
                        transform=ax.get_xaxis_transform(), clip_on=False)
                legend.add("PHY clock set", Line2D([], [], color="gray", marker="v", ls="none",
                                                   label="PHY clock set"))
    for p in (0, 1):
        xs = [r["s"] for r in rep["records"]
              if lo_s <= r["s"] <= hi_s and r.get("phc_step_ns", [0, 0])[p]]
        if xs:
            ax.plot(xs, [0.97 - 0.06 * p] * len(xs), marker="|", ms=7, mew=1.2,
                    color=PHY_STYLE[p]["color"], ls="none", transform=ax.get_xaxis_transform())
            legend.add("PHY clock stepped", Line2D([], [], color="gray", marker="|", ms=7,
                                                   mew=1.2, ls="none", label="PHY clock stepped"))


def report_problem(rep):
    """What keeps this from being a vxsim report, or None."""
    if not isinstance(rep, dict):
        return "not a vxsim report (no object at the top)"
    for key, kind in (("scenario", str), ("options", dict), ("records", list),
                      ("summary", dict)):
        if not isinstance(rep.get(key), kind):
            return "not a vxsim report (no %s)" % key
    for key in ("seed", "osc_offset_ppb", "dac_slope_ppb"):
        if not isinstance(rep["options"].get(key), (int, float)):
            return "not a vxsim report (no options.%s)" % key
    for i, r in enumerate(rep["records"]):
        if not isinstance(r, dict) or not all(k in r for k in (
                "s", "osc_error_ppb", "dac_code", "phc_error_ns", "events")):
            return "not a vxsim report (record %d is incomplete)" % (i + 1)
    if not rep["records"]:
        return "the report has no records"
    return None


def draw(rep, base):
    recs = rep["records"]
    s = [r["s"] for r in recs]
    osc = [r["osc_error_ppb"] for r in recs]
    dac = [r["dac_code"] for r in recs]
    phc = [[r["phc_error_ns"][p] for r in recs] for p in (0, 1)]
    first, last = s[0], s[-1]
    summary = rep["summary"]
    steady = summary.get("steady_from_s") or first
    if steady > last:
        steady = first

    legend = Legend()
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
            symlog_axis(ax_osc, [osc[i] for i in sel], 10)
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
            ax_phc.plot(xs, [float("nan") if y is None else y for y in ys], color=st["color"],
                        lw=st["lw"], ls=st["ls"], alpha=0.85)
            if any(y is not None for y in ys):
                legend.add("PHY %d error" % p,
                           Line2D([], [], color=st["color"], ls=st["ls"], lw=st["lw"],
                                  label="PHY %d error" % p))
        ax_phc.set_title("PHY clock error to TAI (%s)" % view, fontsize=10)
        if col == 0:
            symlog_axis(ax_phc, [phc[p][i] for p in (0, 1) for i in sel], 100)
            ax_phc.set_ylabel("error (ns, log beyond ±100)")
        else:
            # Beyond 1500 ns the module counts a second out of range: a
            # planned step (TAI change), left off the scale here.
            vals = [phc[p][i] for p in (0, 1) for i in sel
                    if phc[p][i] is not None and abs(phc[p][i]) <= 1500]
            ax_phc.set_ylim(*robust_limits(vals, floor=20))
            ax_phc.set_ylabel("error (ns)")
        ax_phc.set_xlabel("time since power-up (s)")
        mark_phys(ax_phc, rep, lo_s, hi_s, legend)
        for ax in (ax_osc, ax_dac, ax_phc):
            mark_run(ax, rep, lo_s, hi_s, legend, text=ax is ax_osc)
            ax.grid(True, color="#dddddd", lw=0.5)
            if ax is not ax_dac:
                ax.axhline(0, color="#999999", lw=0.5)
            ax.set_xlim(lo_s, max(hi_s, lo_s + 1))

    notes = []
    if summary.get("time_to_lock_s") is not None:
        notes.append("lock at %d s" % summary["time_to_lock_s"])
    if summary.get("osc_rms_ppb") is not None:
        notes.append("oscillator %.2f ppb RMS, %.2f ppb max"
                     % (summary["osc_rms_ppb"], summary["osc_max_ppb"]))
    for p in (0, 1):
        if summary.get("phc_rms_ns", [None, None])[p] is not None:
            notes.append("PHY %d %.1f ns RMS, %.0f ns max"
                         % (p, summary["phc_rms_ns"][p], summary["phc_max_ns"][p]))
    if notes:
        fig.text(0.5, 0.935, "steady state: " + "; ".join(notes), ha="center", fontsize=9)
    legend.draw(fig)
    fig.tight_layout(rect=(0, 0.04, 1, 0.93))
    for ext in (".png", ".svg"):
        try:
            fig.savefig(base + ext, **({"dpi": 110} if ext == ".png" else {}))
        except OSError as e:
            return "%s%s: %s" % (base, ext, e.strerror or e)
    return None


def main(argv):
    if len(argv) != 3:
        print("usage: vxplot REPORT.json BASE (writes BASE.png and BASE.svg)", file=sys.stderr)
        return 2
    if plt is None:
        print("vxplot: matplotlib is missing (%s): install python3-matplotlib" % IMPORT_ERROR,
              file=sys.stderr)
        return 1
    path = argv[1]
    try:
        with open(path, encoding="utf-8") as f:
            rep = json.load(f)
    except OSError as e:
        print("vxplot: %s: %s" % (path, e.strerror or e), file=sys.stderr)
        return 1
    except ValueError as e:
        # Also a report cut short: vxsim writes the summary at the end.
        print("vxplot: %s: not a whole JSON report (%s)" % (path, e), file=sys.stderr)
        return 1
    problem = report_problem(rep)
    if problem:
        print("vxplot: %s: %s" % (path, problem), file=sys.stderr)
        return 1
    problem = draw(rep, argv[2])
    if problem:
        print("vxplot: %s" % problem, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
