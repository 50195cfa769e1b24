/*
 * Everything the runtime exports, for compiled code and for hosts.
 * Valid C11 and C++20.
 */
#ifndef KVR_RUNTIME_H
#define KVR_RUNTIME_H

#include "kvr_value.h"
#include "kvr_abi.h"
#include "kvr_error.h"
#include "kvr_arr.h"
#include "kvr_process.h"
#if defined(__has_include)
#if __has_include("kvr_str.h")
#include "kvr_str.h"
#endif
#if __has_include("kvr_bytes.h")
#include "kvr_bytes.h"
#endif
#if __has_include("kvr_fdlibm.h")
#include "kvr_fdlibm.h"
#endif
#if __has_include("kvr_math.h")
#include "kvr_math.h"
#endif
#endif

#endif /* KVR_RUNTIME_H */
