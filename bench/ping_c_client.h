/* The server list ping done by a minimal C client: the yardstick for the
   launcher's ping in ping_bench. */
#ifndef VM_BENCH_PING_C_CLIENT_H
#define VM_BENCH_PING_C_CLIENT_H

#ifdef __cplusplus
extern "C" {
#endif

/* One exchange with an IPv4 server; the status text's length, or -1. */
long c_ping(const char* ipv4, unsigned short port);

#ifdef __cplusplus
}
#endif

#endif
