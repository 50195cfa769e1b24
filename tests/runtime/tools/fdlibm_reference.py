#!/usr/bin/env python3
"""Prints the reference table of fdlibm_test.cpp: each function at a set of
arguments that reaches every branch of its algorithm (argument reduction of
huge values included), with the correctly rounded double of the exact value,
computed with mpmath at 400 bits. All numbers are written as hexadecimal
floating-point literals so the test carries them bit for bit.

Usage: python3 tests/runtime/tools/fdlibm_reference.py > table.inc
"""
import mpmath
from mpmath.libmp import to_float

mpmath.mp.prec = 400

PI = float(mpmath.pi)
HALF_PI = float(mpmath.pi / 2)


def real_cbrt(v):
    return mpmath.sign(v) * mpmath.cbrt(abs(v))


def atan2(y, x):
    return mpmath.atan2(y, x)


def log2(v):
    return mpmath.log(v, 2)


# name in the runtime, exact function, arguments (tuples for two-argument functions)
UNARY = [
    ("fdlibm_sin", mpmath.sin, [2.0**-30, 0.5, -1.25, 3.0, HALF_PI, PI, 100.0, -1e6, 1e22, 2.0**60,
                                 -5e15, 1.7976931348623157e308]),
    ("fdlibm_cos", mpmath.cos, [2.0**-30, 0.5, -1.25, 3.0, HALF_PI, PI, 100.0, -1e6, 1e22, 2.0**60,
                                 -5e15, 1.7976931348623157e308]),
    ("kvr_math_tan", mpmath.tan, [2.0**-30, 0.5, 0.7, -0.78, 1.0, HALF_PI, -3.0, 100.0, 1e6, 1e22,
                                   -2.0**60, 1.7976931348623157e308]),
    ("fdlibm_exp", mpmath.exp, [1e-10, 0.1, -0.3, 1.0, -1.5, 10.5, -20.25, 300.0, -700.0, 709.7]),
    ("fdlibm_expm1", mpmath.expm1, [1e-10, -1e-5, -0.2, 0.5, 1.0, 3.0, 40.0, -40.0, 700.0]),
    ("fdlibm_log", mpmath.log, [0.5, 2.0, 10.0, 0.999, 1.0000001, 1e-300, 1e300, 123456.789]),
    ("fdlibm_log1p", mpmath.log1p, [1e-12, -0.5, 0.25, 0.42, 3.0, 1e10, -0.999999, 1e300]),
    ("fdlibm_log2", log2, [3.0, 0.1, 1.5, 1024.5, 1e-300, 1e300, 0.7071]),
    ("fdlibm_log10", mpmath.log10, [2.0, 7.0, 0.3, 1e-5, 12345.678, 1e300, 1e-300]),
    ("fdlibm_sinh", mpmath.sinh, [1e-9, 0.3, -0.9, 1.5, 10.0, 21.9, -30.0, 709.5, 710.4]),
    ("fdlibm_cosh", mpmath.cosh, [1e-9, 0.3, -0.9, 1.5, 10.0, 21.9, -30.0, 709.5, 710.4]),
    ("fdlibm_atan", mpmath.atan, [1e-10, 0.3, 0.5, -0.6, 0.9, 1.1, 2.0, 3.0, -1e10, 1e20]),
    ("fdlibm_asin", mpmath.asin, [1e-10, 0.2, 0.45, 0.5, -0.7, 0.97, 0.98, 0.9999]),
    ("fdlibm_acos", mpmath.acos, [1e-10, 0.2, -0.45, 0.5, 0.7, -0.9, 0.98, 0.9999]),
    ("kvr_math_tanh", mpmath.tanh, [1e-10, 0.2, -0.6, 1.0, 3.0, 10.0, 21.9]),
    ("kvr_math_cbrt", real_cbrt, [2.0, 3.0, -10.0, 0.001, 12345.678, 1e300, 1e-310]),
    ("kvr_math_asinh", mpmath.asinh, [1e-10, 0.5, -2.0, 1e5, 1e155, -1e300]),
    ("kvr_math_acosh", mpmath.acosh, [1.5, 2.0, 10.0, 1e155, 1e300]),
    ("kvr_math_atanh", mpmath.atanh, [1e-10, 0.3, -0.5, 0.9, 0.999999]),
]

BINARY = [
    ("fdlibm_pow", mpmath.power, [(2.0, 0.5), (10.0, 0.05), (10.0, -1.2), (1.0001, 1e4), (0.5, 1000.5),
                                  (-2.0, 3.0), (-2.5, -3.0), (3.0, 1.0 / 3.0), (1e10, 30.5), (7.0, -300.25)]),
    ("fdlibm_atan2", atan2, [(1.0, 2.0), (-1.0, -2.0), (1.0, -2.0), (2.0, 3.0), (-0.5, 0.1), (1e20, 1.0),
                             (1.0, 1e-300), (3.0, -7.0)]),
]


def rounded(v):
    return to_float(mpmath.mpf(v)._mpf_, rnd="n")


def main():
    for name, fn, args in UNARY:
        for x in args:
            want = rounded(fn(mpmath.mpf(x)))
            print(f'    {{"{name}", {x.hex()}, 0.0, {want.hex()}}},')
    for name, fn, args in BINARY:
        for x, y in args:
            want = rounded(fn(mpmath.mpf(x), mpmath.mpf(y)))
            print(f'    {{"{name}", {x.hex()}, {y.hex()}, {want.hex()}}},')


if __name__ == "__main__":
    main()
