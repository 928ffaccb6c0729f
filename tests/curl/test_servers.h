/* The servers of curl.library's tests: HTTP, HTTPS, FTP and FTPS on 127.0.0.1, started
 * by servers.py in a working folder of their own and stopped with the object.
 *
 * What they serve (HTTP and HTTPS alike):
 *   /hello            "Hello from the test server\n"
 *   /bytes/N          N bytes, byte i being i mod 251
 *   /redirect/N       a chain of N redirects ending at /hello
 *   /cookies/set?a=b  sets the cookie a=b;  /cookies  echoes the Cookie header
 *   /gzip             a gzip-encoded text (GzipText())
 *   /auth             basic authentication as User():Password()
 *   /headers          echoes the request's header lines
 *   POST /form        one line per part of a multipart form: name=value, or
 *                     name=<filename>:content-type:size; any other body is echoed
 * FTP, explicit FTPS (AUTH TLS, TLS on every data connection) and implicit FTPS
 * (ftps:// URLs) share one root holding hello.txt and an upload/ folder, for
 * User():Password(). The HTTPS and FTPS servers' certificate is signed by CaFile() for
 * 127.0.0.1 and localhost; WrongCaFile() is an unrelated CA. */
#ifndef TESTS_CURL_TEST_SERVERS_H
#define TESTS_CURL_TEST_SERVERS_H

#include <sys/types.h>

#include <string>

class TestServers {
  public:
    /* Starts the servers; Started() tells whether they came up (Error() says why not). */
    TestServers();
    ~TestServers();
    TestServers(const TestServers &) = delete;
    TestServers &operator=(const TestServers &) = delete;

    /* The servers of this test program, started at the first call. */
    static TestServers &Shared();

    bool Started() const { return started_; }
    const std::string &Error() const { return error_; }

    /* scheme: "http", "https", "ftp" (also for explicit FTPS: ExplicitFtpsUrl), "ftps". */
    std::string Url(const std::string &scheme, const std::string &path) const;
    /* An ftp:// URL of the server that insists on AUTH TLS. */
    std::string ExplicitFtpsUrl(const std::string &path) const;
    /* A file:// URL of a file in the working folder, written with these contents. */
    std::string FileUrl(const std::string &name, const std::string &contents) const;

    const std::string &CaFile() const { return ca_; }
    const std::string &WrongCaFile() const { return wrongCa_; }
    const std::string &FtpRoot() const { return ftpRoot_; }
    const std::string &Folder() const { return folder_; }
    static const char *User() { return "tester"; }
    static const char *Password() { return "secret"; }
    static const char *HelloText() { return "Hello from the test server\n"; }
    static std::string GzipText();
    /* The first `length` bytes that /bytes/N serves. */
    static std::string Pattern(size_t length);

  private:
    bool Start();
    void Stop();

    bool started_ = false;
    std::string error_;
    pid_t pid_ = -1;
    int input_ = -1; /* the servers' standard input: closing it stops them */
    std::string folder_, ca_, wrongCa_, ftpRoot_;
    int httpPort_ = 0, httpsPort_ = 0, ftpPort_ = 0, ftpesPort_ = 0, ftpsPort_ = 0;
};

#endif
