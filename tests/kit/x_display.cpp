/*
 * Keeps at most one Xvfb per process and publishes its display number through DISPLAY. An ensure
 * call reuses the running server, else forks a new one and waits on a pipe for its number, and
 * falls back to a DISPLAY that is already set. The server's pid and owning process sit in one
 * static state under a mutex, which the ensure, kill and exit paths each take before they touch
 * it.
 */
#include "tests/kit/x_display.h"

#include "runtime/host/host_env.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

struct x_display_state {
    std::mutex lock;
    int pid = -1;   // our Xvfb, -1 when none runs
    int owner = -1; // the process that started it (forked children must leave it alone)
    bool exit_hook = false;
};

x_display_state s_xd;

const char* const XVFB_PATHS[] = {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"};
constexpr int XVFB_READY_MS = 10000;

const char* find_xvfb()
{
    for (const char* p : XVFB_PATHS)
        if (access(p, X_OK) == 0)
            return p;
    return nullptr;
}

// The caller holds s_xd.lock. A forked child inherits the pid and the exit hook, so the owner test
// keeps its exit from ending the parent's server. The waitpid reaps the server, so no zombie is
// left.
void stop_locked()
{
    if (s_xd.pid <= 0 || s_xd.owner != getpid())
        return;
    kill(s_xd.pid, SIGTERM);
    int status = 0;
    waitpid(s_xd.pid, &status, 0);
    s_xd.pid = -1;
}

void stop_at_exit()
{
    std::lock_guard<std::mutex> g(s_xd.lock);
    stop_locked();
}

// Starts Xvfb on a free display; it writes the number to our pipe once it serves.
bool start_xvfb(const char* path, std::string* why)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *why = "pipe failed";
        return false;
    }
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        *why = "fork failed";
        return false;
    }
    if (pid == 0) {
        // The server must not outlive a test that crashes.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int fd = dup(fds[1]);   // without close-on-exec
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        char fdtext[16];
        snprintf(fdtext, sizeof fdtext, "%d", fd);
        execl(path, path, "-displayfd", fdtext, "-nolisten", "tcp", "-noreset", "-screen", "0", "1920x1200x24",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    // With the parent's write end closed, a server that exits early gives end of file at once
    // instead of using up the timeout.
    close(fds[1]);
    char buf[32] = {};
    size_t got = 0;
    bool ok = false;
    for (;;) {
        pollfd p = {fds[0], POLLIN, 0};
        if (poll(&p, 1, XVFB_READY_MS) <= 0)
            break;
        // Reading at most 31 bytes in total keeps the final zero of buf, so it stays a terminated
        // string. The number may arrive in pieces, hence the loop until a newline.
        ssize_t n = read(fds[0], buf + got, sizeof buf - 1 - got);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
        if (memchr(buf, '\n', got)) {
            ok = true;
            break;
        }
        if (got >= sizeof buf - 1)
            break;
    }
    close(fds[0]);
    if (!ok) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        *why = std::string(path) + " did not report a display";
        return false;
    }
    // For example "5\n" becomes "5", and DISPLAY is set to ":5".
    buf[strcspn(buf, "\n")] = 0;
    std::string display = std::string(":") + buf;
    host_setenv("DISPLAY", display.c_str());
    s_xd.pid = pid;
    s_xd.owner = getpid();
    if (!s_xd.exit_hook) {
        s_xd.exit_hook = true;
        atexit(stop_at_exit);
    }
    return true;
}

}  // namespace

bool kit_x_display_ensure(std::string* why)
{
    std::lock_guard<std::mutex> g(s_xd.lock);
    if (s_xd.pid > 0 && s_xd.owner == getpid()) {
        // WNOHANG answers 0 while the server still runs; any other answer means it is gone, and
        // the call has reaped it if it had just exited.
        if (waitpid(s_xd.pid, nullptr, WNOHANG) == 0)
            return true;
        s_xd.pid = -1;   // it died: start another
    }
    std::string reason;
    if (const char* xvfb = find_xvfb()) {
        if (start_xvfb(xvfb, &reason))
            return true;
    } else {
        reason = "Xvfb is not installed (package xvfb)";
    }
    const char* d = std::getenv("DISPLAY");
    if (d && *d)
        return true;
    if (why)
        *why = reason + "; DISPLAY is not set";
    return false;
}

bool kit_x_display_kill()
{
    std::lock_guard<std::mutex> g(s_xd.lock);
    if (s_xd.pid <= 0 || s_xd.owner != getpid())
        return false;
    stop_locked();
    // Otherwise a later ensure that cannot start a server would accept the dead one's display
    // number.
    host_unsetenv("DISPLAY");
    return true;
}
