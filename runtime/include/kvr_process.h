/*
 * The host library's cached process facts and the uptime anchor. The cache
 * owns one reference to each value; the getters build a value on first use
 * and return it with a new reference; every library reset releases them.
 * Valid C11 and C++20.
 */
#ifndef KVR_PROCESS_H
#define KVR_PROCESS_H

#include "kvr_value.h"

#ifdef __cplusplus
extern "C"
{
#endif

    extern kvr_arr* kvr_argv_arr;
    extern kvr_str* kvr_platform_str;
    extern kvr_str* kvr_arch_str;
    extern kvr_str* kvr_versions_node_str;
    extern kvr_str* kvr_versions_openssl_str;
    extern kvr_str* kvr_exec_path_str;

    kvr_arr* kvr_process_argv (void);
    kvr_str* kvr_process_platform (void);
    kvr_str* kvr_process_arch (void);
    kvr_str* kvr_process_versions_node (void);
    kvr_str* kvr_process_versions_openssl (void);
    kvr_str* kvr_process_exec_path (void);

    /* CLOCK_MONOTONIC in milliseconds when the image was loaded. */
    extern double kvr_uptime_t0_ms;
    /* Run by the loader when the image is loaded. */
    void kvr_uptime_anchor_init (void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KVR_PROCESS_H */
