#include "tests/kit/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

void drain(int fd, std::string& into, bool& open)
{
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0)
        into.append(buf, static_cast<size_t>(n));
    else if (n == 0 || (errno != EINTR && errno != EAGAIN))
        open = false;
}

} // namespace

subprocess_result run_subprocess(const std::vector<std::string>& argv, const subprocess_options& opt)
{
    subprocess_result r;
    int out_pipe[2], err_pipe[2];
    if (argv.empty() || ::pipe(out_pipe) != 0)
        return r;
    if (::pipe(err_pipe) != 0) {
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return r;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0)
            ::dup2(devnull, 0);
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        // Children play their sound on SDL's clocked dummy driver unless the
        // test chooses one (never a host device, never ALSA's unclocked null device).
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        for (const std::string& name : opt.unset_env)
            ::unsetenv(name.c_str());
        for (const auto& [name, value] : opt.set_env)
            ::setenv(name.c_str(), value.c_str(), 1);
        if (!opt.cwd.empty() && ::chdir(opt.cwd.c_str()) != 0)
            ::_exit(126);
        if (opt.stack_limit_bytes || opt.stack_hard_limit_bytes) {
            rlimit lim{};
            ::getrlimit(RLIMIT_STACK, &lim);
            if (opt.stack_limit_bytes)
                lim.rlim_cur = opt.stack_limit_bytes;
            if (opt.stack_hard_limit_bytes)
                lim.rlim_max = opt.stack_hard_limit_bytes;
            if (::setrlimit(RLIMIT_STACK, &lim) != 0)
                ::_exit(125);
        }
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (pid < 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        return r;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(opt.timeout_ms);
    bool out_open = true, err_open = true, killed = false;
    while (out_open || err_open) {
        pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        if (::poll(fds, 2, left) < 0 && errno != EINTR)
            break;
        if (out_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            drain(out_pipe[0], r.out, out_open);
        if (err_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
            drain(err_pipe[0], r.err, err_open);
    }
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && !killed)
        r.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        r.signal = WTERMSIG(status);
    return r;
}

bool kit_limit_file_size(unsigned long long bytes)
{
    struct rlimit lim;
    lim.rlim_cur = static_cast<rlim_t>(bytes);
    lim.rlim_max = static_cast<rlim_t>(bytes);
    return setrlimit(RLIMIT_FSIZE, &lim) == 0;
}
