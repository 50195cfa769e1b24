/*
 * Everything the runtime exports, for compiled code and for hosts.
 * Valid C11 and C++20.
 */
#ifndef KVR_RUNTIME_H
#define KVR_RUNTIME_H

#include "kvr_abi.h"
#include "kvr_arr.h"
#include "kvr_error.h"
#include "kvr_process.h"
#include "kvr_value.h"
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
#if __has_include("kvr_str_ops.h")
#include "kvr_str_ops.h"
#endif
#if __has_include("kvr_number_parse.h")
#include "kvr_number_parse.h"
#endif
#if __has_include("kvr_map.h")
#include "kvr_map.h"
#endif
#if __has_include("kvr_uri.h")
#include "kvr_uri.h"
#endif
#if __has_include("kvr_date.h")
#include "kvr_date.h"
#endif
#if __has_include("kvr_encoding.h")
#include "kvr_encoding.h"
#endif
#if __has_include("kvr_buffer.h")
#include "kvr_buffer.h"
#endif
#if __has_include("kvr_fs.h")
#include "kvr_fs.h"
#endif
#if __has_include("kvr_crypto.h")
#include "kvr_crypto.h"
#endif
#if __has_include("kvr_x509.h")
#include "kvr_x509.h"
#endif
#if __has_include("kvr_host_process.h")
#include "kvr_host_process.h"
#endif
#if __has_include("kvr_os.h")
#include "kvr_os.h"
#endif
#endif

#endif /* KVR_RUNTIME_H */
