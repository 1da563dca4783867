// Runs a program and prints its wall time, CPU time and peak resident memory (from wait4):
//   run_measured PROGRAM ARGS...   →   "wall_ms cpu_ms peak_kib exit_status" on standard error
// A child's peak counts the memory of the process it was forked from, so the measuring is
// done from this small process instead of from a script's interpreter.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        static_cast<void>(std::fputs("usage: run_measured PROGRAM ARGS...\n", stderr));
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::execv(argv[1], argv + 1);
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child) {
        return 1;
    }
    const std::chrono::duration<double, std::milli> wall = std::chrono::steady_clock::now() - start;
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    static_cast<void>(std::fprintf(stderr, "%.3f %.3f %ld %d\n", wall.count(), cpu, usage.ru_maxrss,
                                   WIFEXITED(status) ? WEXITSTATUS(status) : -1));
    return 0;
}
