// The HTTP client and its utilities beside baselines doing the same work:
// - a GET of 1 MiB from a loopback responder through cellHttp (transaction,
//   send, receive into guest memory, destroy) vs a plain host-socket client
//   sending the same request and reading the same response into a host buffer;
// - Base64 encode and decode of 64 KiB and EscapeUri of 4 KiB on guest memory
//   vs the same table loops on host buffers;
// - ParseUri of a 200-byte URI into the record and pool vs strlen plus a memcpy of it
//   and of the record, all on guest memory.
#include "runtime/host/host_socket.h"
#include "runtime/net/cell_http.h"
#include "runtime/net/cell_http_util.h"
#include "runtime/net/http_util.h"
#include "runtime/vm/vm.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kIds = 0x00B00000, kTexts = 0x00B01000, kUri = 0x00B02000, kPool = 0x00B03000;
constexpr uint32_t kIn = 0x00C00000, kOut = 0x00D00000, kBody = 0x01000000;
constexpr size_t kBodySize = 1 << 20;

bool guest_ready()
{
    return vm_base || alloc_guest_vm();
}

void put32(uint32_t ea, uint32_t v)
{
    v = __builtin_bswap32(v);
    std::memcpy(vm_base + ea, &v, 4);
}

uint32_t get32(uint32_t ea)
{
    uint32_t v;
    std::memcpy(&v, vm_base + ea, 4);
    return __builtin_bswap32(v);
}

uint32_t put_text(uint32_t ea, const std::string& s)
{
    std::memcpy(vm_base + ea, s.c_str(), s.size() + 1);
    return ea;
}

// Serves every connection the same response until stopped.
struct responder {
    int listener = -1;
    uint16_t port = 0;
    std::atomic<bool> stop{false};
    std::string response;
    std::thread thread;

    responder()
    {
        response = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBodySize) + "\r\n\r\n";
        response.append(kBodySize, 'b');
        listener = host_socket_tcp();
        host_socket_bind(listener, host_sockaddr4_loopback(0));
        host_socket_listen(listener, 8);
        host_sockaddr4 at;
        host_socket_local_addr(listener, &at);
        port = at.port;
        thread = std::thread([this] {
            while (!stop.load()) {
                const int c = host_socket_accept(listener, nullptr);
                if (c < 0)
                    continue;
                std::string req;
                char buf[4096];
                while (req.find("\r\n\r\n") == std::string::npos) {
                    const int64_t n = host_socket_recv(c, buf, sizeof buf);
                    if (n <= 0)
                        break;
                    req.append(buf, static_cast<size_t>(n));
                }
                size_t off = 0;
                while (off < response.size()) {
                    const int64_t n = host_socket_send(c, response.data() + off, response.size() - off);
                    if (n <= 0)
                        break;
                    off += static_cast<size_t>(n);
                }
                host_socket_close(c);
            }
        });
    }
    ~responder()
    {
        stop.store(true);
        // Wake the accept with one last connection.
        const int s = host_socket_tcp();
        host_socket_connect(s, host_sockaddr4_loopback(port), 1000);
        host_socket_close(s);
        thread.join();
        host_socket_close(listener);
    }
};

const char* kRequest = "GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

void BM_HttpGet1MiB_CellHttp(benchmark::State& state)
{
    if (!guest_ready())
        return state.SkipWithError("no guest memory");
    responder r;
    cellHttpInit(0, 0, 0, 0, 0, 0, 0, 0);
    cellHttpCreateClient(kIds, 0, 0, 0, 0, 0, 0, 0);
    const uint32_t client = get32(kIds);
    put32(kUri + 0, put_text(kTexts, "http"));
    put32(kUri + 4, put_text(kTexts + 0x10, "127.0.0.1"));
    put32(kUri + 8, 0);
    put32(kUri + 12, 0);
    put32(kUri + 16, put_text(kTexts + 0x30, "/big"));
    put32(kUri + 20, r.port);
    const uint32_t method = put_text(kTexts + 0x50, "GET");
    uint64_t total = 0;
    for (auto _ : state) {
        cellHttpCreateTransaction(kIds + 4, client, method, kUri, 0, 0, 0, 0);
        const uint32_t t = get32(kIds + 4);
        cellHttpSendRequest(t, 0, 0, 0, 0, 0, 0, 0);
        uint32_t got = 0;
        do {
            cellHttpRecvResponse(t, kBody + 0, kBodySize, kIds + 8, 0, 0, 0, 0);
            got = get32(kIds + 8);
            total += got;
        } while (got != 0);
        cellHttpDestroyTransaction(t, 0, 0, 0, 0, 0, 0, 0);
    }
    cellHttpEnd(0, 0, 0, 0, 0, 0, 0, 0);
    state.SetBytesProcessed(static_cast<int64_t>(total));
}
BENCHMARK(BM_HttpGet1MiB_CellHttp)->Unit(benchmark::kMicrosecond);

void BM_HttpGet1MiB_HostSocket(benchmark::State& state)
{
    responder r;
    std::vector<char> buf(kBodySize + 4096);
    uint64_t total = 0;
    for (auto _ : state) {
        const int s = host_socket_tcp();
        host_socket_connect(s, host_sockaddr4_loopback(r.port), 30000);
        host_socket_send(s, kRequest, std::strlen(kRequest));
        size_t got = 0;
        for (;;) {
            const int64_t n = host_socket_recv(s, buf.data() + got, buf.size() - got);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        total += got - (r.response.size() - kBodySize);
        host_socket_close(s);
    }
    state.SetBytesProcessed(static_cast<int64_t>(total));
}
BENCHMARK(BM_HttpGet1MiB_HostSocket)->Unit(benchmark::kMicrosecond);

constexpr uint32_t kB64Size = 64 * 1024;

void fill_input(uint8_t* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        p[i] = static_cast<uint8_t>(i * 131 + (i >> 7));
}

void BM_Base64Encode64KiB_Guest(benchmark::State& state)
{
    if (!guest_ready())
        return state.SkipWithError("no guest memory");
    fill_input(vm_base + kIn, kB64Size);
    const uint32_t room = static_cast<uint32_t>(http_base64_encoded_size(kB64Size) + 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(cellHttpUtilBase64Encode(kOut, room, kIn, kB64Size, kIds, 0, 0, 0));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kB64Size);
}
BENCHMARK(BM_Base64Encode64KiB_Guest);

void BM_Base64Encode64KiB_Host(benchmark::State& state)
{
    std::vector<uint8_t> in(kB64Size), out(http_base64_encoded_size(kB64Size) + 1);
    fill_input(in.data(), in.size());
    uint64_t len = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(http_base64_encode(in.data(), in.size(), out.data(), out.size(), &len));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kB64Size);
}
BENCHMARK(BM_Base64Encode64KiB_Host);

void BM_Base64Decode64KiB_Guest(benchmark::State& state)
{
    if (!guest_ready())
        return state.SkipWithError("no guest memory");
    std::vector<uint8_t> data(kB64Size);
    fill_input(data.data(), data.size());
    uint64_t tlen = 0;
    http_base64_encode(data.data(), data.size(), vm_base + kIn, http_base64_encoded_size(kB64Size) + 1, &tlen);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            cellHttpUtilBase64Decode(kOut, kB64Size, kIn, static_cast<uint32_t>(tlen), kIds, 0, 0, 0));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kB64Size);
}
BENCHMARK(BM_Base64Decode64KiB_Guest);

void BM_Base64Decode64KiB_Host(benchmark::State& state)
{
    std::vector<uint8_t> data(kB64Size), text(http_base64_encoded_size(kB64Size) + 1), out(kB64Size);
    fill_input(data.data(), data.size());
    uint64_t tlen = 0, len = 0;
    http_base64_encode(data.data(), data.size(), text.data(), text.size(), &tlen);
    for (auto _ : state) {
        benchmark::DoNotOptimize(http_base64_decode(text.data(), tlen, out.data(), out.size(), &len));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kB64Size);
}
BENCHMARK(BM_Base64Decode64KiB_Host);

constexpr uint32_t kEscSize = 4096;

void escape_input(uint8_t* p)
{
    for (uint32_t i = 0; i < kEscSize; ++i)
        p[i] = static_cast<uint8_t>(i % 5 == 0 ? ' ' : 'a' + i % 26);
}

void BM_EscapeUri4KiB_Guest(benchmark::State& state)
{
    if (!guest_ready())
        return state.SkipWithError("no guest memory");
    escape_input(vm_base + kIn);
    for (auto _ : state) {
        benchmark::DoNotOptimize(cellHttpUtilEscapeUri(kOut, 3 * kEscSize + 1, kIn, kEscSize, kIds, 0, 0, 0));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_EscapeUri4KiB_Guest);

void BM_EscapeUri4KiB_Host(benchmark::State& state)
{
    std::vector<uint8_t> in(kEscSize), out(3 * kEscSize + 1);
    escape_input(in.data());
    uint64_t len = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(http_escape(in.data(), in.size(), out.data(), out.size(), &len));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_EscapeUri4KiB_Host);

std::string uri_200()
{
    std::string u = "http://player:secret@downloads.example.com:8080/content/patches/v2/";
    u += std::string(200 - u.size() - 30, 'p');
    u += "?region=eu&lang=fr#section-42";
    return u.substr(0, 200);
}

void BM_ParseUri200_Guest(benchmark::State& state)
{
    if (!guest_ready())
        return state.SkipWithError("no guest memory");
    put_text(kIn, uri_200());
    for (auto _ : state) {
        benchmark::DoNotOptimize(cellHttpUtilParseUri(kUri, kIn, kPool, 0x1000, kIds, 0, 0, 0));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ParseUri200_Guest);

// The floor of any parse: one scan of the guest text for its end, one copy of
// it into the guest pool and the 24-byte record written; it leaves out only the
// search for the split points and the range checks.
void BM_ParseUri200_StrlenMemcpy(benchmark::State& state)
{
    if (!guest_ready())
        return state.SkipWithError("no guest memory");
    put_text(kIn, uri_200());
    uint8_t record[24] = {};
    for (auto _ : state) {
        const char* s = reinterpret_cast<const char*>(vm_base + kIn);
        benchmark::DoNotOptimize(s);
        const size_t n = std::strlen(s);
        std::memcpy(vm_base + kPool, s, n + 1);
        std::memcpy(vm_base + kUri, record, sizeof record);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ParseUri200_StrlenMemcpy);

} // namespace
