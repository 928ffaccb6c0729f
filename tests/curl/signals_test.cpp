/* Transfers and the process's signals: every task is a host thread of one process, so
 * the signal dispositions and the pending alarm are shared by all of them and no
 * instance may touch them, with CURLOPT_NOSIGNAL or without (libcurl's default). A name
 * lookup that gets no answer ends at the transfer's connect timeout in every task on its
 * own, however many tasks wait at once. An encrypted client key without its passphrase
 * fails to load instead of having OpenSSL ask for it on the terminal. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <vector>

#include "child_process.h"
#include "task_support.h"
#include "curl_task.h"
#include "test_servers.h"

using namespace curllib;

namespace {

/* What the process has of SIGALRM, SIGPIPE and the real-time alarm. */
struct SignalState {
    struct sigaction alarmAction, pipeAction;
    struct itimerval alarm;

    static SignalState Now()
    {
        SignalState state;
        sigaction(SIGALRM, nullptr, &state.alarmAction);
        sigaction(SIGPIPE, nullptr, &state.pipeAction);
        getitimer(ITIMER_REAL, &state.alarm);
        return state;
    }
    static bool SameAction(const struct sigaction &a, const struct sigaction &b)
    {
        return a.sa_handler == b.sa_handler && a.sa_flags == b.sa_flags;
    }
    bool operator==(const SignalState &other) const
    {
        return SameAction(alarmAction, other.alarmAction) && SameAction(pipeAction, other.pipeAction) &&
               alarm.it_value.tv_sec == other.alarm.it_value.tv_sec &&
               alarm.it_value.tv_usec == other.alarm.it_value.tv_usec;
    }
    void Restore() const
    {
        sigaction(SIGALRM, &alarmAction, nullptr);
        sigaction(SIGPIPE, &pipeAction, nullptr);
        setitimer(ITIMER_REAL, &alarm, nullptr);
    }
};

double Seconds()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec * 1e-9;
}

/* Sees, at the start of each name lookup, whether the process's signal state is still
 * what it was before the transfers: the point where a lookup timeout by alarm would
 * have armed it, inside the transfer that ignores SIGPIPE. */
struct LookupWatch {
    SignalState before;
    std::atomic<int> lookups{0}, changed{0};

    static int AtLookup(void *, void *, void *data)
    {
        auto *watch = static_cast<LookupWatch *>(data);
        ++watch->lookups;
        if (!(SignalState::Now() == watch->before))
            ++watch->changed;
        return 0;
    }
    void Attach(struct Library *base, CURL *handle)
    {
        curl_easy_setopt(base, handle, CURLOPT_RESOLVER_START_FUNCTION, &LookupWatch::AtLookup);
        curl_easy_setopt(base, handle, CURLOPT_RESOLVER_START_DATA, this);
    }
};

/* Each test puts back what it found, so that what a faulty transfer left behind cannot
 * end the process later. (No watchdog alarm: the alarm is what the tests look at; ctest's
 * timeout ends a hung run.) */
class CurlSignals : public ::testing::Test {
  protected:
    void SetUp() override { before_ = SignalState::Now(); }
    void TearDown() override { before_.Restore(); }
    bool Unchanged() const { return SignalState::Now() == before_; }

    SignalState before_;
};

TEST_F(CurlSignals, ConcurrentTransfersWithoutNoSignalLeaveDispositionsAndAlarmAlone)
{
    TestServers &servers = TestServers::Shared();
    ASSERT_TRUE(servers.Started()) << servers.Error();
    constexpr int kTasks = 8, kTransfers = 150;
    LookupWatch watch;
    watch.before = before_;
    std::atomic<int> good{0};
    RunTasksAtOnce("signals", kTasks, [&](int) {
        CurlTask task;
        if (task.base() == nullptr)
            return;
        for (int i = 0; i < kTransfers; ++i) {
            /* libcurl's default: no CURLOPT_NOSIGNAL */
            Transfer transfer = Fetch(task.base(), servers.Url("http", "/hello"),
                                      [&](CURL *handle) { watch.Attach(task.base(), handle); });
            if (transfer.result == CURLE_OK && transfer.body == TestServers::HelloText())
                ++good;
        }
    });
    EXPECT_EQ(good.load(), kTasks * kTransfers);
    EXPECT_EQ(watch.lookups.load(), kTasks * kTransfers);
    EXPECT_EQ(watch.changed.load(), 0) << "lookups that found SIGALRM, SIGPIPE or the alarm changed";
    EXPECT_TRUE(Unchanged()) << "SIGALRM, SIGPIPE or the alarm changed after the transfers";
}

/* A resolver on 127.0.0.1 that takes every query and never answers. */
class SilentResolver {
  public:
    SilentResolver()
    {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~SilentResolver()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    SilentResolver(const SilentResolver &) = delete;
    SilentResolver &operator=(const SilentResolver &) = delete;
    int Port() const { return port_; }
    std::string Servers() const { return "127.0.0.1:" + std::to_string(port_); }

  private:
    int fd_ = -1;
    int port_ = 0;
};

/* Whether c-ares asks DNS servers at all on this host: it takes its lookup order from the
 * "hosts:" line of /etc/nsswitch.conf, where a word beginning with 'd' or 'r' (dns,
 * resolve) means DNS and one beginning with 'f' the hosts file; without the line it asks
 * both. A line without DNS answers every name not in /etc/hosts at once. */
bool HostLookupOrderAsksDns()
{
    FILE *file = fopen("/etc/nsswitch.conf", "r");
    if (file == nullptr)
        return true;
    bool asks = true;
    char line[512];
    while (fgets(line, sizeof line, file) != nullptr)
        if (strncmp(line, "hosts:", 6) == 0) {
            asks = false;
            for (const char *word = strtok(line + 6, " \t\n,"); word != nullptr; word = strtok(nullptr, " \t\n,"))
                asks = asks || *word == 'd' || *word == 'r';
            break;
        }
    fclose(file);
    return asks;
}

TEST_F(CurlSignals, AnUnansweredLookupEndsAtTheConnectTimeoutInEveryTask)
{
    if (!HostLookupOrderAsksDns())
        GTEST_SKIP() << "the \"hosts:\" line of this host's /etc/nsswitch.conf names no DNS, so c-ares never asks "
                        "the silent resolver";
    SilentResolver resolver;
    ASSERT_NE(resolver.Port(), 0);
    constexpr long kTimeoutMs = 1000;
    for (int tasks : {1, 2, 4}) {
        struct Outcome {
            CURLcode setServers = CURLE_FAILED_INIT, result = CURLE_OK;
            double seconds = 0;
        };
        std::vector<Outcome> outcomes(tasks);
        RunTasksAtOnce("signals", tasks, [&](int index) {
            CurlTask task;
            if (task.base() == nullptr)
                return;
            Outcome &outcome = outcomes[index];
            const double start = Seconds();
            Transfer transfer = Fetch(task.base(), "http://silent-lookup.test/hello", [&](CURL *handle) {
                /* every other task asks for no signals: the same outcome either way */
                curl_easy_setopt(task.base(), handle, CURLOPT_NOSIGNAL, (long)(index % 2));
                outcome.setServers = curl_easy_setopt(task.base(), handle, CURLOPT_DNS_SERVERS, resolver.Servers().c_str());
                curl_easy_setopt(task.base(), handle, CURLOPT_CONNECTTIMEOUT_MS, kTimeoutMs);
            });
            outcome.seconds = Seconds() - start;
            outcome.result = transfer.result;
        });
        for (int i = 0; i < tasks; ++i) {
            SCOPED_TRACE(testing::Message() << tasks << " tasks, task " << i);
            EXPECT_EQ(outcomes[i].setServers, CURLE_OK);
            EXPECT_EQ(outcomes[i].result, CURLE_OPERATION_TIMEDOUT);
            EXPECT_NEAR(outcomes[i].seconds, kTimeoutMs / 1000.0, 0.5);
        }
        EXPECT_TRUE(Unchanged()) << tasks << " tasks: SIGALRM, SIGPIPE or the alarm changed";
    }
}

/* An upload far larger than the sockets' buffers take in before the peer's close comes
 * back. */
constexpr size_t kBodyBytes = 64u << 20;

/* The servers answer a PUT with 501 and close the connection without reading the body,
 * so the rest of the upload, and TLS's closing alert, go to a closed peer: the sends say
 * so with an error, never with SIGPIPE, which would end the process. */
TEST_F(CurlSignals, UploadsToAPeerThatClosedRaiseNoSigpipe)
{
    TestServers &servers = TestServers::Shared();
    ASSERT_TRUE(servers.Started()) << servers.Error();
    for (const char *scheme : {"http", "https"}) {
        size_t offset = 0;
        struct curl_slist *headers = nullptr;
        CurlTask task;
        ASSERT_NE(task.base(), nullptr);
        headers = curl_slist_append(task.base(), headers, "Expect:"); /* the body goes at once */
        Transfer transfer = Fetch(task.base(), servers.Url(scheme, "/hello"), [&](CURL *handle) {
            curl_easy_setopt(task.base(), handle, CURLOPT_CAINFO, servers.CaFile().c_str());
            curl_easy_setopt(task.base(), handle, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(task.base(), handle, CURLOPT_HTTPHEADER, headers);
            curl_easy_setopt(task.base(), handle, CURLOPT_INFILESIZE_LARGE, (curl_off_t)kBodyBytes);
            curl_easy_setopt(task.base(), handle, CURLOPT_READDATA, &offset);
            curl_easy_setopt(task.base(), handle, CURLOPT_READFUNCTION,
                             +[](char *buffer, size_t size, size_t count, void *data) -> size_t {
                                 auto *at = static_cast<size_t *>(data);
                                 const size_t length = std::min(size * count, kBodyBytes - *at);
                                 memset(buffer, 'p', length);
                                 *at += length;
                                 return length;
                             });
        });
        curl_slist_free_all(task.base(), headers);
        EXPECT_TRUE(transfer.result != CURLE_OK || transfer.status == 501) << scheme << ": " << transfer.error;
        EXPECT_LT(offset, kBodyBytes) << scheme << ": the whole body went out";
        EXPECT_TRUE(Unchanged()) << scheme;
    }
}

/* A self-signed client certificate and its key, encrypted with the passphrase. */
bool MakeEncryptedClientKey(const std::string &certificate, const std::string &key, const char *passphrase)
{
    const std::string script =
        "import datetime, sys\n"
        "from cryptography import x509\n"
        "from cryptography.hazmat.primitives import hashes, serialization\n"
        "from cryptography.hazmat.primitives.asymmetric import ec\n"
        "from cryptography.x509.oid import NameOID\n"
        "key = ec.generate_private_key(ec.SECP256R1())\n"
        "name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, 'client')])\n"
        "now = datetime.datetime.utcnow()\n"
        "cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name)\n"
        "        .public_key(key.public_key()).serial_number(1)\n"
        "        .not_valid_before(now - datetime.timedelta(days=1))\n"
        "        .not_valid_after(now + datetime.timedelta(days=1)).sign(key, hashes.SHA256()))\n"
        "open(sys.argv[1], 'wb').write(cert.public_bytes(serialization.Encoding.PEM))\n"
        "open(sys.argv[2], 'wb').write(key.private_bytes(serialization.Encoding.PEM,\n"
        "    serialization.PrivateFormat.PKCS8, serialization.BestAvailableEncryption(sys.argv[3].encode())))\n";
    const std::string command =
        "/usr/bin/python3 -c \"" + script + "\" '" + certificate + "' '" + key + "' '" + passphrase + "'";
    return system(command.c_str()) == 0;
}

/* The handlers of the signals that a prompt on the terminal takes over. */
std::vector<void (*)(int)> PromptSignalHandlers()
{
    std::vector<void (*)(int)> handlers;
    for (int signal : {SIGINT, SIGTERM, SIGALRM, SIGPIPE}) {
        struct sigaction action;
        sigaction(signal, nullptr, &action);
        handlers.push_back(action.sa_handler);
    }
    return handlers;
}

/* Two transfers in a task of their own with the client certificate and its encrypted
 * key: one without the passphrase, one with it. */
struct KeyTransfers {
    std::string url, certificate, key;
    CURLcode withoutPassphrase = CURLE_OK, withPassphrase = CURLE_FAILED_INIT;
    std::atomic<bool> done{false};

    CURLcode Fetch(struct Library *base, const char *passphrase) const
    {
        return ::Fetch(base, url,
                       [&](CURL *handle) {
                           curl_easy_setopt(base, handle, CURLOPT_SSL_VERIFYPEER, 0L);
                           curl_easy_setopt(base, handle, CURLOPT_SSLCERT, certificate.c_str());
                           curl_easy_setopt(base, handle, CURLOPT_SSLKEY, key.c_str());
                           curl_easy_setopt(base, handle, CURLOPT_KEYPASSWD, passphrase);
                       })
            .result;
    }
    static void Run(void *data)
    {
        auto *self = static_cast<KeyTransfers *>(data);
        {
            CurlTask task;
            if (task.base() != nullptr) {
                self->withoutPassphrase = self->Fetch(task.base(), nullptr);
                self->withPassphrase = self->Fetch(task.base(), "secret");
            }
        }
        self->done = true;
    }
};

/* OpenSSL's default way of asking for a passphrase opens the process's terminal and puts
 * handlers on every signal while it reads. The child has a terminal of its own, a
 * pseudo-terminal that answers a prompt with the right passphrase; the transfer must
 * fail with the key's error without prompting, and the handlers stay as they were. With
 * CURLOPT_KEYPASSWD the key loads. */
TEST_F(CurlSignals, AnEncryptedKeyWithoutItsPassphraseFailsWithoutAPrompt)
{
    TestServers &servers = TestServers::Shared();
    ASSERT_TRUE(servers.Started()) << servers.Error();
    const std::string certificate = servers.Folder() + "/client.pem", key = servers.Folder() + "/client-key.pem";
    ASSERT_TRUE(MakeEncryptedClientKey(certificate, key, "secret"));
    const std::string url = servers.Url("https", "/hello");
    const std::string complaints = ComplaintsOfAChild([&]() -> std::string {
        const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
        if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0 || setsid() < 0 ||
            open(ptsname(terminal), O_RDWR) < 0) /* the session's controlling terminal */
            return "no terminal of the child's own";
        const std::vector<void (*)(int)> before = PromptSignalHandlers();
        KeyTransfers job{url, certificate, key};
        struct Task *task = HostStartTask("key", 0, &KeyTransfers::Run, &job);
        std::string shown, complaints;
        bool answered = false;
        while (!job.done) {
            struct pollfd ready = {terminal, POLLIN, 0};
            char piece[256];
            ssize_t n;
            if (poll(&ready, 1, 50) == 1 && (n = read(terminal, piece, sizeof piece)) > 0)
                shown.append(piece, (size_t)n);
            if (!answered && shown.find("pass phrase") != std::string::npos) {
                if (PromptSignalHandlers() != before)
                    complaints += "the prompt put handlers on SIGINT, SIGTERM, SIGALRM or SIGPIPE; ";
                (void)!write(terminal, "secret\n", 7);
                answered = true;
            }
        }
        HostJoinTask(task);
        if (!shown.empty())
            complaints += "the terminal showed \"" + shown + "\"; ";
        if (job.withoutPassphrase != CURLE_SSL_CERTPROBLEM)
            complaints += "without the passphrase the transfer gave " + std::to_string(job.withoutPassphrase) + "; ";
        if (job.withPassphrase != CURLE_OK)
            complaints += "with CURLOPT_KEYPASSWD the transfer gave " + std::to_string(job.withPassphrase) + "; ";
        if (PromptSignalHandlers() != before)
            complaints += "the handlers changed; ";
        return complaints;
    });
    EXPECT_EQ(complaints, "");
}

} // namespace
