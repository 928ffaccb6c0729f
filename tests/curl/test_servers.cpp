/* Starting and stopping servers.py, and the URLs of what it serves. */
#include "test_servers.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace {

// Runs the servers script as a child process and builds the URLs of what it serves. The
// constructor makes a private folder, starts the script with pipes on its standard input and
// output, and reads one JSON line of ports and file paths; a failure at any step leaves a message
// in error_ and started_ false. The destructor closes the input pipe, waits for the child and then
// removes the folder. Server URLs mean something only after a successful start, as the ports are
// zero before it.
enum : int {
    kStartTimeoutMs = 30000, /* making two CAs and starting five servers */
    kStopTimeoutMs = 5000,
};

/* A string or number field of the servers' one flat JSON line. */
std::string JsonField(const std::string &json, const std::string &key)
{
    // The quotes and the colon belong to the search, so the key http cannot match https. In
    // {"http": 8080, "https": 8443} the key is found at 1, its value starts at 9, and the comma at
    // 13 ends it: 8080.
    size_t at = json.find("\"" + key + "\":");
    if (at == std::string::npos)
        return "";
    at = json.find_first_not_of(' ', at + key.size() + 3);
    if (at == std::string::npos)
        return "";
    if (json[at] == '"') {
        size_t end = json.find('"', at + 1);
        return end == std::string::npos ? "" : json.substr(at + 1, end - at - 1);
    }
    size_t end = json.find_first_of(",}", at);
    return json.substr(at, end - at);
}

int RemoveEntry(const char *path, const struct stat *, int, struct FTW *)
{
    // The walk visits children first, so a folder's entries have had their turn before it;
    // returning 0 keeps the walk going even when a removal fails.
    remove(path);
    return 0;
}

bool ReadLine(int fd, std::string *line, int timeoutMs)
{
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The nanosecond part may be negative: from 1.9 s to 2.1 s is 1000 - 800 = 200 ms.
        long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsed >= timeoutMs)
            return false;
        struct pollfd wait = {fd, POLLIN, 0};
        if (poll(&wait, 1, (int)(timeoutMs - elapsed)) <= 0)
            continue;
        char c;
        ssize_t got = read(fd, &c, 1);
        if (got == 0)
            return false;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (c == '\n')
            return true;
        line->push_back(c);
    }
}

} // namespace

TestServers::TestServers() { started_ = Start(); }

TestServers::~TestServers() { Stop(); }

TestServers &TestServers::Shared()
{
    // Built once, even when first calls race, and stopped at program exit; a failed start is not
    // tried again.
    static TestServers servers;
    return servers;
}

bool TestServers::Start()
{
    const char *temp = getenv("TMPDIR");
    std::string pattern = std::string(temp != nullptr && *temp ? temp : "/tmp") + "/curl-tests-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
        error_ = "no working folder: " + std::string(strerror(errno));
        return false;
    }
    folder_ = pattern;

    int toServers[2], fromServers[2];
    // Close-on-exec keeps the parent's pipe ends out of the script, which would otherwise hold its
    // own input open and never see it end; dup2 clears the flag on descriptors 0 and 1.
    if (pipe2(toServers, O_CLOEXEC) != 0 || pipe2(fromServers, O_CLOEXEC) != 0) {
        error_ = "no pipes";
        return false;
    }
    pid_ = fork();
    if (pid_ == 0) {
        dup2(toServers[0], 0);
        dup2(fromServers[1], 1);
        execl("/usr/bin/python3", "python3", CURL_TEST_SERVERS_SCRIPT, "--folder", folder_.c_str(), (char *)nullptr);
        _exit(127);
    }
    close(toServers[0]);
    // With this copy closed, a child that dies early ends the pipe, and ReadLine returns at once
    // instead of waiting out its timeout.
    close(fromServers[1]);
    input_ = toServers[1];
    if (pid_ < 0) {
        close(fromServers[0]);
        error_ = "fork failed";
        return false;
    }
    std::string line;
    bool ready = ReadLine(fromServers[0], &line, kStartTimeoutMs);
    close(fromServers[0]);
    if (!ready) {
        error_ = "servers.py did not report its ports (is python3-pyftpdlib installed?)";
        return false;
    }
    // atoi turns a missing field into 0, which the check below rejects.
    httpPort_ = atoi(JsonField(line, "http").c_str());
    httpsPort_ = atoi(JsonField(line, "https").c_str());
    ftpPort_ = atoi(JsonField(line, "ftp").c_str());
    ftpesPort_ = atoi(JsonField(line, "ftpes").c_str());
    ftpsPort_ = atoi(JsonField(line, "ftps").c_str());
    ca_ = JsonField(line, "ca");
    wrongCa_ = JsonField(line, "wrong_ca");
    ftpRoot_ = JsonField(line, "ftp_root");
    if (httpPort_ == 0 || httpsPort_ == 0 || ftpPort_ == 0 || ftpesPort_ == 0 || ftpsPort_ == 0 || ca_.empty()) {
        error_ = "unexpected report: " + line;
        return false;
    }
    return true;
}

void TestServers::Stop()
{
    if (input_ >= 0)
        close(input_);
    input_ = -1;
    if (pid_ > 0) {
        int status;
        int waited = 0;
        // Looks every 10 ms; after 5000 ms the child is killed, and the blocking wait reaps it.
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (waited >= kStopTimeoutMs) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            usleep(10000);
            waited += 10;
        }
        pid_ = -1;
    }
    if (!folder_.empty())
        nftw(folder_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string TestServers::Url(const std::string &scheme, const std::string &path) const
{
    int port = scheme == "http" ? httpPort_ : scheme == "https" ? httpsPort_ : scheme == "ftp" ? ftpPort_ : ftpsPort_;
    return scheme + "://127.0.0.1:" + std::to_string(port) + path;
}

std::string TestServers::ExplicitFtpsUrl(const std::string &path) const
{
    return "ftp://127.0.0.1:" + std::to_string(ftpesPort_) + path;
}

std::string TestServers::FileUrl(const std::string &name, const std::string &contents) const
{
    std::string path = folder_ + "/" + name;
    FILE *file = fopen(path.c_str(), "wb");
    if (file != nullptr) {
        fwrite(contents.data(), 1, contents.size(), file);
        fclose(file);
    }
    return "file://" + path;
}

std::string TestServers::GzipText()
{
    std::string text;
    for (int i = 0; i < 64; ++i)
        text += "Compressed text from the test server.\n";
    return text;
}

std::string TestServers::Pattern(size_t length)
{
    std::string bytes(length, '\0');
    // Blocks of a power of two do not line up with 251, so a lost or repeated one shows: byte 1024
    // is 20, not 0.
    for (size_t i = 0; i < length; ++i)
        bytes[i] = (char)(i % 251);
    return bytes;
}
