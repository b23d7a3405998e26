#!/usr/bin/env python3
# Prints the rows of the reference table in elementary_test.cpp: the correctly
# rounded double of each function at each argument, by mpmath at 300 bits.
# The arguments are edge cases and, where the note says so, arguments at
# which a platform library rounded the other way (found by a random sweep).
from mpmath import mp, mpf, exp, log, power, sin

mp.prec = 300

cases = [
    # function, x, y (power only), note
    ("exp", "0x1p-60", None, "tiny"),
    ("exp", "-0x1.33e5dbbfbf6a6p+5", None, "a library rounds the other way"),
    ("exp", "0x1.7c5614938d552p+5", None, "a library rounds the other way"),
    ("exp", "0x1.dd5f872c209d1p+4", None, "a library rounds the other way"),
    ("exp", "-0x1.8a78501049a0bp+5", None, "a library rounds the other way"),
    ("exp", "0x1.62e42fefa39efp+9", None, "just below the overflow threshold"),
    ("exp", "-0x1.6232bdd7abcd2p+9", None, "near the smallest normal result"),
    ("exp", "0.5", None, "half"),
    ("exp", "-1", None, "1/e"),
    ("log", "0x1.a060b29e39eb8p-1", None, "a library rounds the other way"),
    ("log", "0x1.223b49430d185p+0", None, "a library rounds the other way"),
    ("log", "0x1.cdfd8f1b3f12p-2", None, "a library rounds the other way"),
    ("log", "0x1.93c1531c75a19p+7", None, "a library rounds the other way"),
    ("log", "0x1.0000000000001p+0", None, "just above 1"),
    ("log", "0x1.fffffffffffffp-1", None, "just below 1"),
    ("log", "0x1p-1074", None, "smallest subnormal"),
    ("log", "0x1.fffffffffffffp+1023", None, "largest double"),
    ("log", "0x1.6a09e667f3bcdp-1", None, "the reduction's boundary"),
    ("log", "0x1.9999998p-5", None, "0.05 as a float"),
    ("pow", "0x1.47d5f1a5d473ap+3", "0x1.5555560000000p-2", "a library rounds the other way"),
    ("pow", "0x1.3945d0b61080cp+2", "0x1.5555560000000p-2", "a library rounds the other way"),
    ("pow", "0x1.e4745cdc9f252p+0", "0x1.5555560000000p-2", "a library rounds the other way"),
    ("pow", "27", "0x1.5555555555555p-2", "cube root, nearly exact"),
    ("pow", "2", "-1022", "smallest normal power of two, exact"),
    ("pow", "10", "-5", "negative integer power"),
    ("pow", "-2", "3", "negative base, odd power"),
    ("pow", "0x1.0000000000001p+0", "0x1p60", "large exponent"),
    ("sin", "-0x1.662feffc6c257p+4", None, "a library rounds the other way"),
    ("sin", "-0x1.6bb21773f25bfp+6", None, "a library rounds the other way"),
    ("sin", "-0x1.1ac0ae6359b54p+5", None, "a library rounds the other way"),
    ("sin", "0x1.921fb54442d18p+1", None, "pi as a double: cancellation"),
    ("sin", "-0x1.921fb6p+3", None, "-4 pi as a float"),
    ("sin", "0x1.921fb54442d18p+0", None, "pi/2: the quadrant's edge"),
    ("sin", "0x1.8p-30", None, "tiny"),
    ("sin", "0x1p+30", None, "large"),
]

def number(text):
    return float.fromhex(text) if "x" in text else float(text)

def value(f, x, y):
    x = mpf(number(x))
    if f == "exp":
        return exp(x)
    if f == "log":
        return log(x)
    if f == "sin":
        return sin(x)
    return power(x, mpf(number(y)))

for f, x, y, note in cases:
    v = value(f, x, y)
    # 80 decimal digits, then Python's correctly rounded conversion (mpmath's
    # own float() flushes the smallest doubles to zero).
    r = float(mp.nstr(v, 80, min_fixed=-1, max_fixed=-1))
    print('    {"%s", %s, %s, %s},  // %s' % (f, x, y if y else "0", r.hex(), note))
