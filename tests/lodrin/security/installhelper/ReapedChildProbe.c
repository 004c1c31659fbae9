/* Preloaded into the install helper by its tests. Records every signal that the helper sends to a
 * child process it has already reaped: by then the process id may belong to an unrelated process.
 * Writes "loaded" once the helper starts and "signalled <pid> <signal>" for each such signal to the
 * file named by TESSARY_REAPED_PROBE. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

enum { kMaxReaped = 256 };
static pid_t reaped[kMaxReaped];
static int reapedCount;

static void note(const char* line)
{
    const char* path = getenv("TESSARY_REAPED_PROBE");
    if (!path) return;
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const ssize_t ignored = write(fd, line, strlen(line));
    (void)ignored;
    close(fd);
}

__attribute__((constructor)) static void loaded(void)
{
    note("loaded\n");
}

pid_t waitpid(pid_t pid, int* status, int options)
{
    typedef pid_t (*Waitpid)(pid_t, int*, int);
    static Waitpid real;
    if (!real) *(void**)&real = dlsym(RTLD_NEXT, "waitpid");
    int local = 0;
    const pid_t result = real(pid, status ? status : &local, options);
    const int st = status ? *status : local;
    if (result > 0 && (WIFEXITED(st) || WIFSIGNALED(st)) && reapedCount < kMaxReaped) reaped[reapedCount++] = result;
    return result;
}

int kill(pid_t pid, int sig)
{
    typedef int (*Kill)(pid_t, int);
    static Kill real;
    if (!real) *(void**)&real = dlsym(RTLD_NEXT, "kill");
    for (int i = 0; i < reapedCount; ++i) {
        if (reaped[i] == pid) {
            char line[64];
            snprintf(line, sizeof line, "signalled %d %d\n", (int)pid, sig);
            note(line);
            break;
        }
    }
    return real(pid, sig);
}
