/* first_paint: starts a program on the X display and reports when its
 * centred 1280 x 760 window first shows what it finally shows, and the memory
 * of the program and every process under it.
 *
 *   first_paint SETTLE_MS PROGRAM [ARGS...]
 *
 * The window area of the screen is sampled every 2 ms for SETTLE_MS; first
 * paint is the first sample from which the picture no longer changes. Memory
 * is the sum of the proportional set sizes (Pss) of the process tree at the
 * end. Prints "first_paint_ms=N pss_kib=N processes=N" and ends the tree. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

static int parent_of(int pid) {
    char path[64], buf[512];
    snprintf(path, sizeof path, "/proc/%d/stat", pid);
    FILE* f = fopen(path, "r");
    if (!f)
        return -1;
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = 0;
    char* close = strrchr(buf, ')');
    int ppid = -1;
    if (close)
        sscanf(close + 2, "%*c %d", &ppid);
    return ppid;
}

static long pss_of(int pid) {
    char path[64], line[256];
    snprintf(path, sizeof path, "/proc/%d/smaps_rollup", pid);
    FILE* f = fopen(path, "r");
    if (!f)
        return 0;
    long kib = 0;
    while (fgets(line, sizeof line, f)) {
        if (sscanf(line, "Pss: %ld kB", &kib) == 1)
            break;
    }
    fclose(f);
    return kib;
}

/* The process tree under root, root first. */
static int tree(int root, int* out, int max) {
    int count = 0;
    out[count++] = root;
    for (int i = 0; i < count; ++i) {
        DIR* d = opendir("/proc");
        struct dirent* e;
        while (d && (e = readdir(d))) {
            int pid = atoi(e->d_name);
            if (pid > 0 && parent_of(pid) == out[i] && count < max)
                out[count++] = pid;
        }
        if (d)
            closedir(d);
    }
    return count;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: first_paint SETTLE_MS PROGRAM [ARGS...]\n");
        return 2;
    }
    double settle = atof(argv[1]);
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "first_paint: no display\n");
        return 1;
    }
    Window root = DefaultRootWindow(display);
    int sw = DisplayWidth(display, 0), sh = DisplayHeight(display, 0);
    int w = 1280, h = 760, x = (sw - w) / 2, y = (sh - h) / 2;

    enum { kMax = 20000 };
    static double times[kMax];
    static uint64_t hashes[kMax];
    int samples = 0;

    double start = now_ms();
    pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    while (now_ms() - start < settle && samples < kMax) {
        XImage* image = XGetImage(display, root, x, y, w, h, AllPlanes, ZPixmap);
        uint64_t hash = 1469598103934665603ull;
        if (image) {
            size_t size = (size_t)image->bytes_per_line * image->height;
            for (size_t i = 0; i < size; i += 7)
                hash = (hash ^ (unsigned char)image->data[i]) * 1099511628211ull;
            XDestroyImage(image);
        }
        times[samples] = now_ms() - start;
        hashes[samples++] = hash;
        if (waitpid(child, NULL, WNOHANG) == child) {
            fprintf(stderr, "first_paint: the program ended early\n");
            return 1;
        }
        usleep(2000);
    }
    int first = samples - 1;
    while (first > 0 && hashes[first - 1] == hashes[samples - 1])
        --first;

    int pids[256];
    int count = tree(child, pids, 256);
    long pss = 0;
    for (int i = 0; i < count; ++i)
        pss += pss_of(pids[i]);
    printf("first_paint_ms=%.0f pss_kib=%ld processes=%d\n", times[first], pss, count);
    fflush(stdout);
    kill(-child, SIGTERM);
    for (int i = 0; i < count; ++i)
        kill(pids[i], SIGTERM);
    waitpid(child, NULL, 0);
    return 0;
}
