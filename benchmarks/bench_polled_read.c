/* bench_polled_read.c - wall and CPU time per polled reading
 * (orv_k5216A_ReadAI) of a C program, the reference for the Python
 * package's per-call overhead (benchmarks/bench_python.py).
 *
 *   bench_polled_read [slot] [channel] [calls]
 *
 * Runs on whatever host library it is linked with: on the stand-in, its own
 * bench. Prints "ns_per_call <wall> <cpu>". */
#define _POSIX_C_SOURCE 199309L   /* clock_gettime */

#include "orv_k5216A.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double seconds(clockid_t clock)
{
    struct timespec ts;
    clock_gettime(clock, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

int main(int argc, char **argv)
{
    const int32_t slot = argc > 1 ? atoi(argv[1]) : 0;
    const int16_t channel = (int16_t)(argc > 2 ? atoi(argv[2]) : 0);
    const long calls = argc > 3 ? atol(argv[3]) : 20000;
    float value = 0;
    if (orv_k5216A_Init(slot) != ORV_K5216A_OK) {
        fprintf(stderr, "bench_polled_read: slot %d holds no k5216A module\n", slot);
        return 1;
    }
    orv_k5216A_ReadAI(slot, channel, ORV_K5216A_GAIN_10V, &value);   /* the selection, once */
    const double wall0 = seconds(CLOCK_MONOTONIC), cpu0 = seconds(CLOCK_PROCESS_CPUTIME_ID);
    for (long i = 0; i < calls; ++i) {
        if (orv_k5216A_ReadAI(slot, channel, ORV_K5216A_GAIN_10V, &value) != ORV_K5216A_OK) {
            fprintf(stderr, "bench_polled_read: orv_k5216A_ReadAI failed\n");
            return 1;
        }
    }
    const double wall = seconds(CLOCK_MONOTONIC) - wall0, cpu = seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    printf("ns_per_call %.1f %.1f\n", wall / (double)calls * 1e9, cpu / (double)calls * 1e9);
    return 0;
}
