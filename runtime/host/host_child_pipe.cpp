#include "runtime/host/host_child_pipe.h"

#include "runtime/host/host_state.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <new>

extern char** environ;

HOST_STATE_NONE(host_child_pipe, "each child's record belongs to its caller");

struct host_child_pipe {
    pid_t pid = -1;
    int fd = -1;
    bool broken = false;
};

host_child_pipe* host_child_pipe_start(const char* const* argv)
{
    if (!argv || !argv[0]) {
        errno = EINVAL;
        return nullptr;
    }
    int fds[2];
    // Close-on-exec on both ends: the child gets the read end only as its
    // standard input, and a second child never holds this one's write end open.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return nullptr;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    // The child starts with no blocked signals and SIGPIPE at its default,
    // whatever this thread holds.
    sigset_t none, pipe_only;
    sigemptyset(&none);
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &pipe_only);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int err = posix_spawnp(&pid, argv[0], &actions, &attr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(fds[0]);
    if (err != 0) {
        close(fds[1]);
        errno = err;
        return nullptr;
    }
    auto* c = new (std::nothrow) host_child_pipe;
    if (!c) {
        close(fds[1]);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        errno = ENOMEM;
        return nullptr;
    }
    c->pid = pid;
    c->fd = fds[1];
    return c;
}

namespace {

// A write into a pipe whose reader has gone raises SIGPIPE on this thread:
// the signal is held back during the write, and one the write raised is taken
// away before the mask is restored, so only EPIPE remains.
ssize_t write_without_sigpipe(int fd, const void* data, size_t n)
{
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    sigset_t before;
    sigpending(&before);
    const bool was_pending = sigismember(&before, SIGPIPE) == 1;
    ssize_t w;
    do
        w = write(fd, data, n);
    while (w < 0 && errno == EINTR);
    const int saved = errno;
    if (w < 0 && saved == EPIPE && !was_pending) {
        const timespec zero{};
        sigtimedwait(&pipe_set, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = saved;
    return w;
}

}  // namespace

bool host_child_pipe_write(host_child_pipe* c, const void* data, size_t n)
{
    if (!c || c->broken || c->fd < 0)
        return false;
    const auto* p = static_cast<const unsigned char*>(data);
    while (n > 0) {
        const ssize_t w = write_without_sigpipe(c->fd, p, n);
        if (w <= 0) {
            c->broken = true;
            return false;
        }
        p += w;
        n -= size_t(w);
    }
    return true;
}

bool host_child_pipe_broken(const host_child_pipe* c)
{
    return !c || c->broken;
}

int64_t host_child_pipe_pid(const host_child_pipe* c)
{
    return c ? c->pid : -1;
}

int host_child_pipe_close(host_child_pipe* c)
{
    if (!c)
        return -1;
    if (c->fd >= 0)
        close(c->fd);
    int status = 0;
    pid_t r;
    do
        r = waitpid(c->pid, &status, 0);
    while (r < 0 && errno == EINTR);
    delete c;
    if (r < 0)
        return -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}
