/*
 * Answers loopback connections one at a time with canned bytes, and runs helper processes whose
 * output a test reads by line. The constructor listens before it starts the thread, so a client
 * may connect as soon as the object exists. run() accepts, serve() reads, records and answers one
 * request, then run() closes the connection and counts it. requests_ and served_ are shared with
 * the test's thread under mu_, while the atomics stop_ and current_ let the destructor wake a
 * blocked thread.
 */
#include "tests/kit/http_responder.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstdlib>
#include <fcntl.h>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/ssl.h>

namespace {

// The request's length once its head is complete: head plus Content-Length, or 0 while incomplete.
size_t request_size(const std::string& s, long long body_bytes)
{
    const size_t end = s.find("\r\n\r\n");
    if (end == std::string::npos)
        return 0;
    if (body_bytes >= 0)
        return end + 4 + static_cast<size_t>(body_bytes);
    size_t body = 0;
    // Only the head is searched, so body text cannot pass for a header. It is lowercased because
    // header names ignore case.
    std::string lower = s.substr(0, end);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The leading line break keeps a name such as X-Content-Length from matching. The pattern is
    // 17 characters long, and strtoull skips the space after it: a head ending at 40 with
    // "Content-Length: 5" gives 40 + 4 + 5 = 49.
    const size_t at = lower.find("\r\ncontent-length:");
    if (at != std::string::npos)
        body = std::strtoull(lower.c_str() + at + 17, nullptr, 10);
    return end + 4 + body;
}

} // namespace

HttpResponder::HttpResponder(const std::string& response)
    : HttpResponder(std::vector<http_responder_piece>{{response, 0}})
{
}

namespace {

http_responder_options with_pieces(std::vector<http_responder_piece> pieces)
{
    http_responder_options o;
    o.pieces = std::move(pieces);
    return o;
}

} // namespace

HttpResponder::HttpResponder(std::vector<http_responder_piece> pieces) : HttpResponder(with_pieces(std::move(pieces)))
{
}

HttpResponder::HttpResponder(http_responder_options opt) : opt_(std::move(opt))
{
    if (!opt_.cert_file.empty()) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(ctx, opt_.cert_file.c_str());
        SSL_CTX_use_PrivateKey_file(ctx, opt_.key_file.c_str(), SSL_FILETYPE_PEM);
        tls_ctx_ = ctx;
    }
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname below reads back which one.
    a.sin_port = 0;
    bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener_, 16);
    socklen_t len = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last, because run() uses the listener and the TLS context straight away.
    thread_ = std::thread([this] { run(); });
}

HttpResponder::~HttpResponder()
{
    // The flag goes up before the shutdowns, so a thread woken from accept4 or a read finds it
    // set. The listener is closed only after the join, since run() uses its number until then.
    stop_.store(true);
    shutdown(listener_, SHUT_RDWR);
    const int c = current_.load();
    if (c >= 0)
        shutdown(c, SHUT_RDWR);
    thread_.join();
    close(listener_);
    if (tls_ctx_)
        SSL_CTX_free(static_cast<SSL_CTX*>(tls_ctx_));
}

std::vector<std::string> HttpResponder::requests()
{
    std::lock_guard<std::mutex> lk(mu_);
    return requests_;
}

void HttpResponder::wait_served(size_t n)
{
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [&] { return served_ >= n; });
}

void HttpResponder::run()
{
    while (!stop_.load()) {
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stop_.load())
                return;
            continue;
        }
        current_.store(fd);
        // Pairs with the destructor, which sets stop_ and then reads current_: whichever side
        // comes second sees the other's store, so a connection accepted during the stop is shut
        // down too.
        if (stop_.load())
            shutdown(fd, SHUT_RDWR);
        serve(fd);
        current_.store(-1);
        close(fd);
        {
            std::lock_guard<std::mutex> lk(mu_);
            // Counted after the close, so a woken wait_served() knows the connection is finished.
            // A failed TLS handshake counts as well, though it records no request.
            ++served_;
        }
        cv_.notify_all();
    }
}

void HttpResponder::serve(int fd)
{
    SSL* ssl = nullptr;
    if (tls_ctx_) {
        ssl = SSL_new(static_cast<SSL_CTX*>(tls_ctx_));
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) != 1) {
            SSL_free(ssl);
            return;
        }
    }
    auto rd = [&](char* b, size_t n) -> long {
        return ssl ? SSL_read(ssl, b, static_cast<int>(n)) : static_cast<long>(recv(fd, b, n, 0));
    };
    // Loops because one send may take only part of the bytes. MSG_NOSIGNAL turns a vanished client
    // into an error return instead of a SIGPIPE that would end the test process.
    auto wr = [&](const char* b, size_t n) -> bool {
        while (n > 0) {
            const long w = ssl ? SSL_write(ssl, b, static_cast<int>(n)) : static_cast<long>(send(fd, b, n, MSG_NOSIGNAL));
            if (w <= 0)
                return false;
            b += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    };
    std::string req;
    char buf[16384];
    while (request_size(req, opt_.body_bytes) == 0 || req.size() < request_size(req, opt_.body_bytes)) {
        const long n = rd(buf, sizeof buf);
        // A client that closes early ends the loop, and what it sent so far is still recorded.
        if (n <= 0)
            break;
        req.append(buf, static_cast<size_t>(n));
    }
    {
        std::lock_guard<std::mutex> lk(mu_);
        requests_.push_back(req);
    }
    if (opt_.silent) {
        // Until the client gives up (or the responder stops).
        while (rd(buf, sizeof buf) > 0) {
        }
    } else if (!opt_.close_at_once) {
        for (const http_responder_piece& p : opt_.pieces) {
            if (p.pause_ms)
                std::this_thread::sleep_for(std::chrono::milliseconds(p.pause_ms));
            if (!wr(p.bytes.data(), p.bytes.size()))
                break;
        }
    }
    if (ssl) {
        SSL_shutdown(ssl);
        SSL_free(ssl);
    }
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv)
{
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        return;
    pid_ = fork();
    if (pid_ == 0) {
        // The copies made by dup2 lose the close-on-exec flag, so 1 and 2 survive execvp while the
        // pipe's own descriptors close. Standard error goes into the same pipe.
        dup2(p[1], 1);
        dup2(p[1], 2);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp fails; _exit skips the exit handlers inherited from the test.
        // started() is still true then, as the fork itself succeeded.
        _exit(127);
    }
    // The parent must drop its write end, or read() would never report the end of the output.
    close(p[1]);
    out_ = p[0];
}

BackgroundProcess::~BackgroundProcess()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int st = 0;
        waitpid(pid_, &st, 0);
    }
    if (out_ >= 0)
        close(out_);
}

// Lines before the match are discarded, and bytes after it stay in pending_ for the next call:
// "a\nport 80\nx" searched for "port" yields "port 80" and keeps "x". A last line without a
// newline is never matched.
bool BackgroundProcess::read_until(const std::string& text, std::string* line)
{
    char buf[512];
    for (;;) {
        size_t nl;
        while ((nl = pending_.find('\n')) != std::string::npos) {
            std::string l = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            if (l.find(text) != std::string::npos) {
                *line = l;
                return true;
            }
        }
        const ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0)
            return false;
        pending_.append(buf, static_cast<size_t>(n));
    }
}
