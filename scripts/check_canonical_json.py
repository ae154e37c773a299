#!/usr/bin/python3
"""Checks the patch, tuning and effect-bus documents of modular_documents_probe byte for byte.

Usage: check_canonical_json.py PROBE_PROGRAM

Runs the probe into a temporary folder, then for every document:
- parses it with Python's json (members kept in order with repeated keys, numbers kept as
  their text, NaN and Infinity refused);
- prints it again with its own printer (pretty for patches and tunings, compact for bus
  sets; strings through json.dumps(s, ensure_ascii=False)) and compares with the file;
- derives every number token from the number's value: binary64 numbers from repr(),
  binary32 numbers from numpy.format_float_scientific(numpy.float32(x), unique=True), both
  laid out by the fixed rule (plain for decimal exponents -6..=12 in binary32 and -5..=15 in
  binary64, else d.ddde+X); integers as plain decimals. A member's width comes from the
  member tables below.
Any difference fails.
"""

import json
import math
import os
import re
import subprocess
import sys
import tempfile
from fractions import Fraction

import numpy

# Integer members (and lists of integers) of the patch and tuning documents.
PATCH_INTEGERS = {
    "schema_version", "id", "node", "port", "output", "stochastic_identity",
    "minimum_frequency_hz", "oscillators", "partials", "bank", "sections", "channels",
    "steps", "segments", "sample", "grains", "sample_rate", "first_key", "last_key",
    "middle_key", "reference_key", "formal_octave", "numerator", "denominator", "degrees",
}
# Binary64 members of the patch and tuning documents; every other number is binary32. A
# parameter value is binary64 inside {"binary64": ...}, a cents interval's value is binary64.
PATCH_BINARY64 = {"binary64", "reference_hz", "frequencies_hz"}

BUS_INTEGERS = {"schema_version", "id", "output", "track", "stages", "source"}
BUS_BINARY64 = {"parameters", "gain"}
BUS_BINARY32 = {"maximum_delay_ms"}

INTEGER_TOKEN = re.compile(r"-?(0|[1-9][0-9]*)\Z")


class Number(str):
    """A number token, kept as written."""


class Members(list):
    """An object's (key, value) pairs in document order."""


def refuse_constant(name):
    raise ValueError("non-standard constant " + name)


def parse(text):
    return json.loads(text, object_pairs_hook=Members, parse_float=Number, parse_int=Number,
                      parse_constant=refuse_constant)


def dump(value, pretty, depth=0):
    if isinstance(value, Number):
        return str(value)
    if value is None:
        return "null"
    if value is True:
        return "true"
    if value is False:
        return "false"
    if isinstance(value, str):
        return json.dumps(value, ensure_ascii=False)
    if isinstance(value, Members):
        items = [json.dumps(k, ensure_ascii=False) + (": " if pretty else ":") +
                 dump(v, pretty, depth + 1) for k, v in value]
        return wrap("{", "}", items, pretty, depth)
    if isinstance(value, list):
        return wrap("[", "]", [dump(v, pretty, depth + 1) for v in value], pretty, depth)
    raise TypeError(type(value))


def wrap(open_bracket, close_bracket, items, pretty, depth):
    if not items:
        return open_bracket + close_bracket
    if not pretty:
        return open_bracket + ",".join(items) + close_bracket
    inner = "  " * (depth + 1)
    return (open_bracket + "\n" + ",\n".join(inner + item for item in items) + "\n" +
            "  " * depth + close_bracket)


def lay_out(negative, digits, exponent, lowest, highest):
    if lowest <= exponent <= highest:
        if exponent < 0:
            text = "0." + "0" * (-exponent - 1) + digits
        elif exponent <= len(digits) - 2:
            text = digits[:exponent + 1] + "." + digits[exponent + 1:]
        else:
            text = digits + "0" * (exponent - len(digits) + 1) + ".0"
    else:
        text = digits[0] + ("." + digits[1:] if len(digits) >= 2 else "")
        text += "e" + ("-" if exponent < 0 else "+") + str(abs(exponent))
    return ("-" if negative else "") + text


def split_scientific(text):
    """Digits without leading or trailing zeros and the decimal exponent of a numeral."""
    negative = text.startswith("-")
    text = text.lstrip("-")
    mantissa, _, exponent_text = text.partition("e")
    exponent = int(exponent_text) if exponent_text else 0
    whole, _, fraction = mantissa.partition(".")
    digits = whole + fraction
    exponent += len(whole) - 1
    stripped = digits.lstrip("0")
    exponent -= len(digits) - len(stripped)
    return negative, stripped.rstrip("0"), exponent


def nearest_binary32(token):
    """The binary32 value nearest to the decimal token (ties to even), exactly."""
    exact = Fraction(token)
    guess = numpy.float32(float(token))
    with numpy.errstate(over="ignore"):
        candidates = [guess, numpy.nextafter(guess, numpy.float32(math.inf)),
                      numpy.nextafter(guess, numpy.float32(-math.inf))]
    candidates = [c for c in candidates if numpy.isfinite(c)]
    return min(candidates, key=lambda c: (abs(Fraction(float(c)) - exact),
                                          int(c.view(numpy.uint32)) & 1))


def expected_float(token, width):
    if width == 64:
        value = float(token)
        if value == 0:
            return "-0.0" if math.copysign(1.0, value) < 0 else "0.0"
        negative, digits, exponent = split_scientific(repr(value))
        return lay_out(negative, digits, exponent, -5, 15)
    value = nearest_binary32(token)
    if value == 0:
        return "-0.0" if numpy.signbit(value) else "0.0"
    shortest = numpy.format_float_scientific(value, unique=True)
    negative, digits, exponent = split_scientific(shortest)
    return lay_out(negative, digits, exponent, -6, 12)


class Checker:
    def __init__(self, name, is_bus_set):
        self.name = name
        self.is_bus_set = is_bus_set
        self.numbers = 0

    def fail(self, message):
        raise AssertionError(self.name + ": " + message)

    def width(self, key, parents):
        """'int', 32 or 64 for a number found under `key` (None in a list) and its parents."""
        if self.is_bus_set:
            if key in BUS_INTEGERS and "parameters" not in parents[-1:]:
                return "int"
            if key in BUS_BINARY32:
                return 32
            if key in BUS_BINARY64 or parents[-1:] == ["parameters"]:
                return 64
            self.fail("number under unknown member " + str(key))
        if "binary64" in parents or key == "binary64":
            return 64
        if "parameters" in parents:
            return 32
        if key in PATCH_INTEGERS:
            return "int"
        if key in PATCH_BINARY64:
            return 64
        if key == "value" and parents and parents[-1] == "cents":
            return 64
        return 32

    def visit(self, value, key, parents):
        if isinstance(value, Members):
            kind = dict(value).get("type") if not self.is_bus_set else None
            inner = parents + ([key] if key is not None else []) + (["cents"] if kind == "cents" else [])
            for k, v in value:
                self.visit(v, k, inner)
        elif isinstance(value, list):
            for v in value:
                self.visit(v, key, parents)
        elif isinstance(value, Number) or value is None:
            width = self.width(key, parents)
            if value is None:
                if width == "int" and key != "degrees":
                    self.fail("null for the integer member " + str(key))
                return
            self.numbers += 1
            if width == "int":
                if not INTEGER_TOKEN.match(value):
                    self.fail("integer member %s written %s" % (key, value))
                return
            if INTEGER_TOKEN.match(value):
                self.fail("number member %s written as an integer %s" % (key, value))
            expected = expected_float(value, width)
            if value != expected:
                self.fail("binary%d number %s under %s, expected %s" % (width, value, key, expected))


def check_file(path):
    name = os.path.basename(path)
    with open(path, "rb") as handle:
        raw = handle.read()
    text = raw.decode("utf-8")
    is_bus_set = name.startswith("buses_")
    document = parse(text)
    printed = dump(document, pretty=not is_bus_set)
    if printed.encode("utf-8") != raw:
        for index, (a, b) in enumerate(zip(printed, text)):
            if a != b:
                break
        else:
            index = min(len(printed), len(text))
        raise AssertionError("%s: printed again it differs from byte %d: %r vs %r" %
                             (name, index, printed[index:index + 40], text[index:index + 40]))
    checker = Checker(name, is_bus_set)
    checker.visit(document, None, [])
    return checker.numbers


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([sys.argv[1], folder], check=True)
        files = sorted(os.listdir(folder))
        kinds = {prefix: sum(1 for f in files if f.startswith(prefix))
                 for prefix in ("patch_", "tuning_", "buses_", "numbers_")}
        if min(kinds.values()) == 0:
            raise AssertionError("the probe wrote no documents of some kind: %r" % kinds)
        numbers = sum(check_file(os.path.join(folder, f)) for f in files)
    print("checked %d documents, %d number tokens" % (len(files), numbers))
    return 0


if __name__ == "__main__":
    sys.exit(main())
