/* Transfers through curl.library against libcurl called directly (the same libcurl,
 * OpenSSL and zlib, linked into this program, allocating with glibc's malloc), in one
 * run, from a small HTTP server of its own on 127.0.0.1:
 *
 *   small GETs   2,000 GETs of a 64-byte body on one kept-alive connection
 *   download     one 100 MiB body
 *   entry calls  1,000,000 calls of curl_strequal: what an entry's switch costs a call
 *
 * Each case runs on both sides in turns, nine rounds, the first turn alternating. The
 * times are the best round of each side, in wall time and in the calling thread's
 * processor time; the ratios, curl.library's time over the direct call's (goal: at most
 * 1.05), are the median of the nine rounds' own ratios, so that a round slowed by the
 * rest of the machine slows both of its sides.
 * The server is one thread per connection writing from a prepared buffer, so that the
 * clients' costs are what the times show. */
#define CURL_DISABLE_DEPRECATION
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <exec/exec.h>
#include <hostos/hostos.h>
#include <libraries/curl.h>

namespace {

constexpr int kSmallGets = 2000;
constexpr size_t kSmallBody = 64;
constexpr size_t kDownloadBytes = 100u << 20;
constexpr int kRounds = 9;
constexpr int kEntryCalls = 1000000;

/* ---- The server ---- */

class Server {
  public:
    Server()
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        struct sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(listener_, 16) != 0) {
            perror("bench_curl_transfers: server");
            exit(1);
        }
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length);
        port_ = ntohs(address.sin_port);
        block_.assign(1u << 20, 'd');
        std::thread([this] { Accept(); }).detach();
    }
    std::string Url(const char *path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  private:
    void Accept()
    {
        for (;;) {
            int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            std::thread([this, connection] { Serve(connection); }).detach();
        }
    }
    void Serve(int connection)
    {
        int on = 1;
        setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::string pending;
        char buffer[4096];
        for (;;) {
            size_t end;
            while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
                ssize_t got = read(connection, buffer, sizeof buffer);
                if (got <= 0) {
                    close(connection);
                    return;
                }
                pending.append(buffer, got);
            }
            bool download = pending.compare(0, 14, "GET /download ") == 0;
            pending.erase(0, end + 4);
            size_t length = download ? kDownloadBytes : kSmallBody;
            std::string header = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                                 std::to_string(length) + "\r\n\r\n";
            if (!download)
                header.append(block_, 0, kSmallBody);
            if (!WriteAll(connection, header.data(), header.size()))
                return;
            for (size_t sent = 0; download && sent < length; sent += block_.size())
                if (!WriteAll(connection, block_.data(), std::min(block_.size(), length - sent)))
                    return;
        }
    }
    static bool WriteAll(int fd, const char *data, size_t length)
    {
        while (length > 0) {
            ssize_t put = write(fd, data, length);
            if (put <= 0) {
                close(fd);
                return false;
            }
            data += put;
            length -= (size_t)put;
        }
        return true;
    }

    int listener_ = -1;
    int port_ = 0;
    std::string block_;
};

/* ---- The two clients: the same calls, through the table or directly ---- */

size_t Discard(char *, size_t size, size_t count, void *received)
{
    *static_cast<size_t *>(received) += size * count;
    return size * count;
}

struct Direct {
    CURL *init() { return ::curl_easy_init(); }
    template <typename T>
    void setopt(CURL *handle, CURLoption option, T value) { ::curl_easy_setopt(handle, option, value); }
    CURLcode perform(CURL *handle) { return ::curl_easy_perform(handle); }
    void cleanup(CURL *handle) { ::curl_easy_cleanup(handle); }
};

struct ThroughTable {
    struct Library *base;
    CURL *init() { return curllib::curl_easy_init(base); }
    template <typename T>
    void setopt(CURL *handle, CURLoption option, T value) { curllib::curl_easy_setopt(base, handle, option, value); }
    CURLcode perform(CURL *handle) { return curllib::curl_easy_perform(base, handle); }
    void cleanup(CURL *handle) { curllib::curl_easy_cleanup(base, handle); }
};

/* Wall time, and the calling thread's processor time (its own work, the kernel's on its
 * behalf included, without the server's threads or the waits). */
struct Times {
    double wall, cpu;
};

double Clock(clockid_t clock)
{
    struct timespec now;
    clock_gettime(clock, &now);
    return now.tv_sec + now.tv_nsec * 1e-9;
}

Times Now() { return {Clock(CLOCK_MONOTONIC), Clock(CLOCK_THREAD_CPUTIME_ID)}; }

Times Since(const Times &start)
{
    Times now = Now();
    return {now.wall - start.wall, now.cpu - start.cpu};
}

/* Seconds for `count` GETs of the URL on one handle; exits on a failed transfer. */
template <typename Client>
Times Gets(Client client, const std::string &url, int count, size_t expected)
{
    CURL *handle = client.init();
    size_t received = 0;
    client.setopt(handle, CURLOPT_URL, url.c_str());
    client.setopt(handle, CURLOPT_WRITEFUNCTION, Discard);
    client.setopt(handle, CURLOPT_WRITEDATA, &received);
    client.setopt(handle, CURLOPT_NOSIGNAL, 1L);
    Times start = Now();
    for (int i = 0; i < count; ++i)
        if (client.perform(handle) != CURLE_OK) {
            fprintf(stderr, "bench_curl_transfers: transfer of %s failed\n", url.c_str());
            exit(1);
        }
    Times seconds = Since(start);
    client.cleanup(handle);
    if (received != expected * count) {
        fprintf(stderr, "bench_curl_transfers: %zu bytes instead of %zu\n", received, expected * count);
        exit(1);
    }
    return seconds;
}

/* Seconds for kEntryCalls calls of a libcurl function that does next to nothing. */
template <typename Strequal>
Times EntryCalls(Strequal strequal)
{
    int equal = 0;
    Times start = Now();
    for (int i = 0; i < kEntryCalls; ++i)
        equal += strequal("Entry", "entry");
    Times seconds = Since(start);
    if (equal != kEntryCalls) {
        fprintf(stderr, "bench_curl_transfers: curl_strequal disagrees\n");
        exit(1);
    }
    return seconds;
}

struct Case {
    const char *name;
    std::function<Times(void)> direct, shell;
    Times bestDirect = {1e9, 1e9}, bestShell = {1e9, 1e9};
    std::vector<double> wallRatios, cpuRatios;
};

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void KeepBest(Times *best, const Times &run)
{
    best->wall = std::min(best->wall, run.wall);
    best->cpu = std::min(best->cpu, run.cpu);
}

} // namespace

int main()
{
    Server server;
    const std::string small = server.Url("/small"), download = server.Url("/download");
    struct Library *base = OpenLibrary("curl.library", 0);
    if (base == nullptr) {
        fprintf(stderr, "bench_curl_transfers: cannot open curl.library (LIBS: is %s)\n", HostGetAssign("LIBS"));
        return 1;
    }
    curllib::curl_global_init(base, CURL_GLOBAL_ALL);
    ::curl_global_init(CURL_GLOBAL_ALL);
    Direct direct;
    ThroughTable table{base};
    Case cases[] = {
        {"2,000 small GETs", [&] { return Gets(direct, small, kSmallGets, kSmallBody); },
         [&] { return Gets(table, small, kSmallGets, kSmallBody); }, {1e9, 1e9}, {1e9, 1e9}, {}, {}},
        {"100 MiB download", [&] { return Gets(direct, download, 1, kDownloadBytes); },
         [&] { return Gets(table, download, 1, kDownloadBytes); }, {1e9, 1e9}, {1e9, 1e9}, {}, {}},
        {"1,000,000 entries", [&] { return EntryCalls([](const char *a, const char *b) { return ::curl_strequal(a, b); }); },
         [&] { return EntryCalls([&](const char *a, const char *b) { return curllib::curl_strequal(base, a, b); }); },
         {1e9, 1e9}, {1e9, 1e9}, {}, {}},
    };
    /* The side that goes first alternates, so that neither always meets a warm cache
     * or a fresh server thread. */
    for (int round = 0; round < kRounds; ++round)
        for (Case &c : cases) {
            Times direct, shell;
            if (round % 2 == 0) {
                direct = c.direct();
                shell = c.shell();
            } else {
                shell = c.shell();
                direct = c.direct();
            }
            KeepBest(&c.bestDirect, direct);
            KeepBest(&c.bestShell, shell);
            c.wallRatios.push_back(shell.wall / direct.wall);
            c.cpuRatios.push_back(shell.cpu / direct.cpu);
        }
    printf("%-18s %20s %20s %8s %8s\n", "", "direct (ms)", "library (ms)", "ratio", "ratio");
    printf("%-18s %10s %9s %10s %9s %8s %8s\n", "case", "wall", "cpu", "wall", "cpu", "wall", "cpu");
    for (const Case &c : cases)
        printf("%-18s %10.1f %9.1f %10.1f %9.1f %8.3f %8.3f\n", c.name, c.bestDirect.wall * 1e3, c.bestDirect.cpu * 1e3,
               c.bestShell.wall * 1e3, c.bestShell.cpu * 1e3, Median(c.wallRatios), Median(c.cpuRatios));
    ::curl_global_cleanup();
    curllib::curl_global_cleanup(base);
    CloseLibrary(base);
    return 0;
}
