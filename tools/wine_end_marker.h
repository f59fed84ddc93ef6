/* wine_end_marker.h - for the small Windows programs of the test tools (wine_check.c,
 * wine_run_probe.c): the end marker tools/wine-run.sh asks for, and a Unix signal to the
 * program's own host process, for the tests of how the runner judges a host that vanished. */
#ifndef PUSHER_WINE_END_MARKER_H
#define PUSHER_WINE_END_MARKER_H

#include <stdio.h>
#include <stdlib.h>

/* "ended CODE" into the file PUSHER_END_MARKER_FILE names, once the program's work is done. */
static void write_end_marker(int code) {
    const char* file = getenv("PUSHER_END_MARKER_FILE");
    FILE* marker = file ? fopen(file, "w") : NULL;
    if (!marker) return;
    fprintf(marker, "ended %d\n", code);
    fclose(marker);
}

/* Straight to the kernel: a Windows program under Wine runs inside its host's Linux process,
 * and no Windows call raises a Unix signal. */
#if defined(__x86_64__)
static long linux_call(long number, long a, long b) {
    long result;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "a"(number), "D"(a), "S"(b)
                     : "rcx", "r11", "memory");
    return result;
}
enum { kLinuxGetPid = 39,
       kLinuxKill = 62 };
#else
static long linux_call(long number, long a, long b) {
    long result;
    __asm__ volatile("int $0x80"
                     : "=a"(result)
                     : "a"(number), "b"(a), "c"(b)
                     : "memory");
    return result;
}
enum { kLinuxGetPid = 20,
       kLinuxKill = 37 };
#endif

static long host_pid(void) { return linux_call(kLinuxGetPid, 0, 0); }
static void signal_host(int signal) { linux_call(kLinuxKill, host_pid(), signal); }

#endif
