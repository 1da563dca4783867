/* The floor the whole logger is measured against: a bare request/read loop with no screen
 * and no log, reading as the best reader would. Each reading writes the request "D" CR,
 * waits for the first character of the reply, sleeps out the line time of the characters
 * still missing (10 bit times each at 1200 bit/s, to the nanosecond), then takes them: two
 * wake-ups per reading on a paced line; on an unpaced one write, wait and read once each.
 *
 *   floor_reader DEVICE READINGS
 *
 * At the end it prints its own CPU time and wake-ups (voluntary context switches, as
 * /proc/self/status counts them): "user_us=... system_us=... wakeups=... readings=...".
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

enum { replyLength = 14, bitsPerCharacter = 10, bitRate = 1200 };

static int openLine(const char* path) {
    const int line = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (line < 0) {
        perror(path);
        exit(1);
    }
    struct termios settings;
    if (tcgetattr(line, &settings) != 0) {
        perror("tcgetattr");
        exit(1);
    }
    cfmakeraw(&settings);
    settings.c_cflag =
        (settings.c_cflag & ~(tcflag_t)(CSIZE | PARENB)) | CS7 | CSTOPB | CREAD | CLOCAL;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    cfsetispeed(&settings, B1200);
    cfsetospeed(&settings, B1200);
    if (tcsetattr(line, TCSANOW, &settings) != 0 || tcflush(line, TCIFLUSH) != 0) {
        perror("tcsetattr");
        exit(1);
    }
    return line;
}

static void sleepOutCharacters(long characters) {
    const long long nanoseconds = 1000000000LL * bitsPerCharacter * characters / bitRate;
    const struct timespec duration = {(time_t)(nanoseconds / 1000000000LL),
                                      (long)(nanoseconds % 1000000000LL)};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &duration, NULL) == EINTR) {
    }
}

/* Takes what the driver holds, up to `wanted` characters; 0 when it holds nothing. */
static size_t take(int line, char* into, size_t wanted) {
    const ssize_t count = read(line, into, wanted);
    if (count < 0 && errno != EAGAIN) {
        perror("read");
        exit(1);
    }
    if (count == 0) {
        (void)fputs("the line has ended\n", stderr);
        exit(1);
    }
    return count < 0 ? 0 : (size_t)count;
}

static void readReply(int line) {
    char reply[replyLength];
    size_t got = 0;
    while (got < replyLength) {
        struct pollfd watched = {line, POLLIN, 0};
        if (ppoll(&watched, 1, NULL, NULL) < 0 && errno != EINTR) {
            perror("ppoll");
            exit(1);
        }
        got += take(line, reply + got, replyLength - got);
        if (got > 0 && got < replyLength) {
            sleepOutCharacters((long)(replyLength - got));
            got += take(line, reply + got, replyLength - got);
        }
    }
}

static long voluntarySwitches(void) {
    FILE* status = fopen("/proc/self/status", "r");
    char text[256];
    long switches = -1;
    while (status != NULL && fgets(text, sizeof text, status) != NULL) {
        if (sscanf(text, "voluntary_ctxt_switches: %ld", &switches) == 1) {
            break;
        }
    }
    if (status != NULL) {
        (void)fclose(status);
    }
    return switches;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        (void)fputs("usage: floor_reader DEVICE READINGS\n", stderr);
        return 2;
    }
    const long readings = strtol(argv[2], NULL, 10);
    const int line = openLine(argv[1]);
    for (long reading = 0; reading < readings; ++reading) {
        if (write(line, "D\r", 2) != 2) {
            perror("write");
            return 1;
        }
        readReply(line);
    }
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    printf("user_us=%ld system_us=%ld wakeups=%ld readings=%ld\n",
           (long)usage.ru_utime.tv_sec * 1000000L + (long)usage.ru_utime.tv_usec,
           (long)usage.ru_stime.tv_sec * 1000000L + (long)usage.ru_stime.tv_usec,
           voluntarySwitches(), readings);
    close(line);
    return 0;
}
