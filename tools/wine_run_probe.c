/* wine_run_probe.c - a stand-in test program for tools/wine-run_test.sh: it ends, or has its
 * host process killed, in the ways a real test can, so that the runner's verdict on each can be
 * checked.
 *
 *   wine_run_probe.exe end CODE           writes the end marker, returns CODE
 *   wine_run_probe.exe no-end             returns 0 without the marker (a run cut short)
 *   wine_run_probe.exe kill SIGNAL        its host process takes SIGNAL before the marker
 *   wine_run_probe.exe end-then-kill      writes the marker, then its host takes SIGKILL
 *                                         (a host killed on its way out)
 *   wine_run_probe.exe wait               prints "host pid N", then waits up to 600 s for an
 *                                         outside kill; if none comes it ends well (marker, 0),
 *                                         so a missed kill cannot pass as a counted one
 */
#include <windows.h>

#include <string.h>

#include "wine_end_marker.h"

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "";
    printf("probe: %s\n", mode);
    fflush(stdout);
    if (!strcmp(mode, "end") && argc > 2) {
        write_end_marker(atoi(argv[2]));
        return atoi(argv[2]);
    }
    if (!strcmp(mode, "no-end")) return 0;
    if (!strcmp(mode, "kill") && argc > 2) {
        signal_host(atoi(argv[2]));
        Sleep(60000); /* the signal ends the process long before this */
        return 0;
    }
    if (!strcmp(mode, "end-then-kill")) {
        write_end_marker(0);
        signal_host(9);
        Sleep(60000);
        return 0;
    }
    if (!strcmp(mode, "wait")) {
        printf("host pid %ld\n", host_pid());
        fflush(stdout);
        for (int i = 0; i < 6000; ++i) Sleep(100);
        write_end_marker(0);
        return 0;
    }
    fprintf(stderr, "probe: unknown mode\n");
    return 2;
}
