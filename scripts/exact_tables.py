"""Helpers of the generators that write constant tables as C++ headers from exact rational
arithmetic: the doubles around a rational, and the command line shared by the generators
(print the header, or --check a committed header against it)."""
import math
import sys
from fractions import Fraction


def floor_double(q):
    """The largest double not above the rational q."""
    d = float(q)
    if Fraction(d) > q:
        d = math.nextafter(d, -math.inf)
    return d


def ceil_double(q):
    """The smallest double not below the rational q."""
    d = float(q)
    if Fraction(d) < q:
        d = math.nextafter(d, math.inf)
    return d


def run(argv, text, name, usage):
    """Prints the header text, or with --check FILE compares FILE with it (status 1 when they
    differ)."""
    if len(argv) == 3 and argv[1] == "--check":
        with open(argv[2], encoding="utf-8") as f:
            stored = f.read()
        if stored != text:
            print("%s differs from what the generator writes" % argv[2], file=sys.stderr)
            return 1
        print("%s match" % name)
        return 0
    if len(argv) != 1:
        print(usage, file=sys.stderr)
        return 2
    sys.stdout.write(text)
    return 0
