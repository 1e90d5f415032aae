#!/usr/bin/env python3
"""Exact expectations for the transport arithmetic over a grid of tempi,
rates, signatures and positions, computed with rationals from the exact
double inputs. One case per line:

  bar   tempo rate num den ppq barStart : lo hi [lo hi]
  beat  tempo rate num den ppq barStart : lo hi
  block tempo rate frames : blockLengthPpq
  start ppq num den : barStart [barStart]

A count may be any value in one of the [lo, hi] ranges (the test's double
arithmetic may round an exact whole count down by one, or land a distance
that is a whole number of bars on either end of the bar). A bar start may be
either value given (a quotient within rounding of a whole number).
"""
import math
from fractions import Fraction as F

TEMPI = [60.0, 90.0, 120.0, 133.5, 174.0, 300.0]
RATES = [22050.0, 44100.0, 48000.0, 96000.0, 192000.0]
SIGS = [(4, 4), (3, 4), (6, 8), (7, 8), (5, 4), (2, 2), (12, 16)]
POSITIONS = [0.0, 0.25, 1.0, 3.5, 7.0, 15.75, 33.3, 1000.125, 1000000.5]
FRAMES = [1, 64, 512, 4096]
EPS = F(1, 10**9)


def count_range(x):
    """Acceptable truncated counts for an exact value x >= 0."""
    lo = math.floor(x * (1 - EPS))
    hi = math.floor(x * (1 + EPS))
    return max(lo, 0), max(hi, 0)


def bar_ranges(tempo, rate, num, den, ppq, bar):
    L = F(num * 4, den)
    T, R, P, B = F(tempo), F(rate), F(ppq), F(bar)
    if P == B:
        return [(0, 0)]
    d = L + B - P
    r = d % L  # in [0, L)
    options = []
    if d < 0:
        options.append(r)
    elif d > L:
        options.append(r if r != 0 else L)
    else:
        options.append(d)
    # Within rounding of a whole number of bars: either end of the bar.
    if r < L * EPS or L - r < L * EPS:
        options += [F(0), L]
    return [count_range(R * o / (T / 60)) for o in options]


def beat_range(tempo, rate, num, den, ppq, bar):
    L = F(num * 4, den)
    P = F(ppq)
    nxt = min(F(math.ceil(P)), F(bar) + L)
    x = (nxt - P) * F(rate) / (F(tempo) / 60)
    return count_range(max(x, F(0)))


def bar_starts(ppq, num, den):
    L = F(num * 4, den)
    q = F(ppq) / L
    starts = {int(q)}
    if abs(q - round(q)) < EPS:
        starts |= {round(q), round(q) - 1}
    return sorted(float(s * L) for s in starts if s >= 0)


def main():
    out = []
    for tempo in TEMPI:
        for rate in RATES:
            for num, den in SIGS:
                L = num * 4 / den
                for ppq in POSITIONS:
                    own = math.trunc(ppq / L) * L
                    for bar in (own, own - 3 * L, own + 2.5 * L, ppq):
                        rs = bar_ranges(tempo, rate, num, den, ppq, bar)
                        out.append("bar %r %r %d %d %r %r : %s" % (
                            tempo, rate, num, den, ppq, bar, " ".join("%d %d" % r for r in rs)))
                    lo, hi = beat_range(tempo, rate, num, den, ppq, own)
                    out.append("beat %r %r %d %d %r %r : %d %d" % (tempo, rate, num, den, ppq, own, lo, hi))
            for frames in FRAMES:
                x = frames * (F(1) / 60 * F(tempo) / F(rate))
                out.append("block %r %r %d : %r" % (tempo, rate, frames, float(x)))
    for num, den in SIGS:
        for ppq in POSITIONS:
            out.append("start %r %d %d : %s" % (ppq, num, den, " ".join(repr(s) for s in bar_starts(ppq, num, den))))
    print("\n".join(out))


if __name__ == "__main__":
    main()
