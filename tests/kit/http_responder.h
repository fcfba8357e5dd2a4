#pragma once
// A small HTTP responder for the HTTP client's tests: a thread on 127.0.0.1 at
// a port of the system's choosing that accepts connections one after another,
// records each request (its head up to the blank line and as many body bytes
// as its Content-Length says) and answers with canned bytes, in pieces with
// short pauses between them, then closes; or stays silent until the client
// goes away. With a certificate and key it speaks TLS.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct http_responder_piece {
    std::string bytes;
    unsigned pause_ms = 0;   // before this piece is sent
};

struct http_responder_options {
    std::vector<http_responder_piece> pieces;
    // Never answers: keeps the connection open until the client closes it (or
    // the responder stops).
    bool silent = false;
    // Closes as soon as the request is read, answering nothing.
    bool close_at_once = false;
    // The request body bytes to wait for: -1 as its Content-Length says (a
    // request that announces a length it never sends sets what it sends).
    long long body_bytes = -1;
    // TLS with this certificate chain and key (PEM files); empty: plain TCP.
    std::string cert_file, key_file;
};

class HttpResponder {
public:
    explicit HttpResponder(http_responder_options opt);
    // The whole response as one piece, or in pieces.
    explicit HttpResponder(const std::string& response);
    explicit HttpResponder(std::vector<http_responder_piece> pieces);
    ~HttpResponder();
    HttpResponder(const HttpResponder&) = delete;
    HttpResponder& operator=(const HttpResponder&) = delete;

    uint16_t port() const { return port_; }
    // The requests received so far, each as its bytes.
    std::vector<std::string> requests();
    // Waits until `n` connections have been served (answered and closed, or
    // given up by the client).
    void wait_served(size_t n);

private:
    void run();
    void serve(int fd);

    http_responder_options opt_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> current_{-1};
    std::mutex mu_;
    std::vector<std::string> requests_;
    size_t served_ = 0;
    std::condition_variable cv_;
    void* tls_ctx_ = nullptr;
    std::thread thread_;
};

// A process in the background (the test's own servers): started with its
// standard output read through a pipe, ended by its id when the object goes.
class BackgroundProcess {
public:
    explicit BackgroundProcess(const std::vector<std::string>& argv);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;
    bool started() const { return pid_ > 0; }
    // Reads its standard output until a line holding `text` (false at its end).
    bool read_until(const std::string& text, std::string* line);

private:
    int pid_ = -1;
    int out_ = -1;
    std::string pending_;
};
