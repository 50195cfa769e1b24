/* The script language's Math functions on doubles. Each decides the
 * language's own special cases and otherwise hands over to fdlibm
 * (kvr_fdlibm.h), so results are the same on every machine. */
#ifndef KVR_MATH_H
#define KVR_MATH_H

#ifdef __cplusplus
extern "C"
{
#endif

#define KVR_MATH_API __attribute__ ((visibility ("default")))

    KVR_MATH_API double kvr_math_min (double a, double b);
    KVR_MATH_API double kvr_math_max (double a, double b);
    KVR_MATH_API double kvr_math_round (double x);
    /* Uniform in [0, 1) on the grid of multiples of 2^-53. */
    KVR_MATH_API double kvr_math_random (void);

    KVR_MATH_API double kvr_math_sin (double x);
    KVR_MATH_API double kvr_math_cos (double x);
    KVR_MATH_API double kvr_math_tan (double x);
    KVR_MATH_API double kvr_math_asin (double x);
    KVR_MATH_API double kvr_math_acos (double x);
    KVR_MATH_API double kvr_math_atan (double x);
    KVR_MATH_API double kvr_math_atan2 (double y, double x);
    KVR_MATH_API double kvr_math_sinh (double x);
    KVR_MATH_API double kvr_math_cosh (double x);
    KVR_MATH_API double kvr_math_tanh (double x);
    KVR_MATH_API double kvr_math_asinh (double x);
    KVR_MATH_API double kvr_math_acosh (double x);
    KVR_MATH_API double kvr_math_atanh (double x);
    KVR_MATH_API double kvr_math_cbrt (double x);
    KVR_MATH_API double kvr_math_exp (double x);
    KVR_MATH_API double kvr_math_expm1 (double x);
    KVR_MATH_API double kvr_math_log (double x);
    KVR_MATH_API double kvr_math_log1p (double x);
    KVR_MATH_API double kvr_math_log2 (double x);
    KVR_MATH_API double kvr_math_log10 (double x);
    KVR_MATH_API double kvr_math_pow (double x, double y);
    /* 32-bit multiplication of the operands' ToUint32, read as signed. */
    KVR_MATH_API double kvr_math_imul (double a, double b);

#ifdef __cplusplus
}
#endif

#endif
