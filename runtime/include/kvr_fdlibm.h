/* fdlibm's elementary functions as the runtime exports them. The Math functions
 * (kvr_math.h) sit in front of these and decide the script language's special
 * cases; these names give compiled code and tests the library results as they
 * are, independent of the C library of the machine. */
#ifndef KVR_FDLIBM_H
#define KVR_FDLIBM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

#define KVR_FDLIBM_API __attribute__ ((visibility ("default")))

    KVR_FDLIBM_API double fdlibm_exp (double x);
    KVR_FDLIBM_API double fdlibm_expm1 (double x);
    KVR_FDLIBM_API double fdlibm_log (double x);
    KVR_FDLIBM_API double fdlibm_log1p (double x);
    KVR_FDLIBM_API double fdlibm_log2 (double x);
    KVR_FDLIBM_API double fdlibm_log10 (double x);
    KVR_FDLIBM_API double fdlibm_pow (double x, double y);
    KVR_FDLIBM_API double fdlibm_sin (double x);
    KVR_FDLIBM_API double fdlibm_cos (double x);
    KVR_FDLIBM_API double fdlibm_sinh (double x);
    KVR_FDLIBM_API double fdlibm_cosh (double x);
    KVR_FDLIBM_API double fdlibm_atan (double x);
    KVR_FDLIBM_API double fdlibm_atan2 (double y, double x);
    KVR_FDLIBM_API double fdlibm_asin (double x);
    KVR_FDLIBM_API double fdlibm_acos (double x);

    /* Argument reduction: x = n*pi/2 + y[0] + y[1] with |y[0] + y[1]| <= pi/4;
     * returns n (only its low bits are meaningful for huge x). NaN and
     * infinities give NaN parts. */
    KVR_FDLIBM_API int32_t fdlibm_rem_pio2 (double x, double* y);

    /* tan on [-pi/4, pi/4] of x + y (y the tail of a reduced argument);
     * k = 1 gives tan, k = -1 gives -1/tan. */
    KVR_FDLIBM_API double fdlibm_kernel_tan (double x, double y, int32_t k);

#ifdef __cplusplus
}
#endif

#endif
