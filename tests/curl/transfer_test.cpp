/* Transfers through curl.library's table against the test servers on 127.0.0.1: http,
 * https, ftp, explicit and implicit ftps and file URLs, forms, redirects, cookies,
 * content decoding, authentication, uploads, listings, the multi and share interfaces,
 * and the CA bundle after curl_easy_reset. */
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <sys/select.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "curl_task.h"
#include "test_servers.h"

using namespace curllib;

namespace {

// Drives libcurl through an opened library base and compares result codes, HTTP statuses and
// received bytes with what the local servers are known to send. The fixture's CurlTask supplies
// the base that every call takes first; SetUp initialises libcurl on it and TearDown cleans up.
// Single transfers mostly go through Fetch with a callback that sets extra options, and
// TrustTestCa and LogIn build such callbacks and can be nested. Tests that need state to last
// across transfers, or several transfers at once, create and free their own handles.
class Transfers : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body, so the tests can rely on running servers, an
        // open base and an initialised libcurl.
        ASSERT_TRUE(Servers().Started()) << Servers().Error();
        ASSERT_NE(task_.base(), nullptr) << "curl.library did not open";
        ASSERT_EQ(curl_global_init(base(), CURL_GLOBAL_ALL), CURLE_OK);
    }
    void TearDown() override
    {
        // TearDown runs even after SetUp has failed, so the base may be null here.
        if (task_.base() != nullptr)
            curl_global_cleanup(base());
    }
    static TestServers &Servers() { return TestServers::Shared(); }
    struct Library *base() const { return task_.base(); }
    /* Verification on, with the test CA. */
    std::function<void(CURL *)> TrustTestCa(std::function<void(CURL *)> more = [](CURL *) {})
    {
        // The callback holds its own copy of more, so it stays valid after this function returns.
        // more runs last and can override the CA set here.
        return [this, more](CURL *handle) {
            curl_easy_setopt(base(), handle, CURLOPT_CAINFO, Servers().CaFile().c_str());
            more(handle);
        };
    }
    std::function<void(CURL *)> LogIn(std::function<void(CURL *)> more = [](CURL *) {})
    {
        // In LogIn(TrustTestCa(f)) the options are set from the outside in: user name, password,
        // CA file, then whatever f sets.
        return [this, more](CURL *handle) {
            curl_easy_setopt(base(), handle, CURLOPT_USERNAME, TestServers::User());
            curl_easy_setopt(base(), handle, CURLOPT_PASSWORD, TestServers::Password());
            more(handle);
        };
    }

    CurlTask task_;
};

std::string ReadFile(const std::string &path)
{
    // A file that cannot be opened reads as an empty string, so a missing upload shows up as a
    // failed comparison.
    std::ifstream file(path, std::ios::binary);
    std::stringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

TEST_F(Transfers, EveryProtocolFetchesItsHelloText)
{
    TestServers &servers = Servers();
    struct Case {
        const char *name;
        std::string url;
        std::function<void(CURL *)> configure;
    };
    // Each URL leads to the same text, so one expected body serves all cases. The three TLS cases
    // also need the test CA, and the FTP ones need a login.
    const Case cases[] = {
        {"http", servers.Url("http", "/hello"), [](CURL *) {}},
        {"https", servers.Url("https", "/hello"), TrustTestCa()},
        {"ftp", servers.Url("ftp", "/hello.txt"), LogIn()},
        {"ftp with AUTH TLS", servers.ExplicitFtpsUrl("/hello.txt"), LogIn(TrustTestCa([this](CURL *handle) {
             curl_easy_setopt(base(), handle, CURLOPT_USE_SSL, (long)CURLUSESSL_ALL);
         }))},
        {"ftps", servers.Url("ftps", "/hello.txt"), LogIn(TrustTestCa())},
        {"file", servers.FileUrl("hello.txt", TestServers::HelloText()), [](CURL *) {}},
    };
    for (const Case &c : cases) {
        Transfer transfer = Fetch(base(), c.url, c.configure);
        EXPECT_EQ(transfer.result, CURLE_OK) << c.name << ": " << transfer.error;
        EXPECT_EQ(transfer.body, TestServers::HelloText()) << c.name;
    }
}

TEST_F(Transfers, HttpsVerifiesThePeer)
{
    // The server's certificate is not signed by this CA, so the handshake fails before a request
    // is sent and no body can arrive.
    Transfer wrong = Fetch(base(), Servers().Url("https", "/hello"), [this](CURL *handle) {
        curl_easy_setopt(base(), handle, CURLOPT_CAINFO, Servers().WrongCaFile().c_str());
    });
    EXPECT_EQ(wrong.result, CURLE_PEER_FAILED_VERIFICATION) << wrong.error;
    EXPECT_TRUE(wrong.body.empty());
    /* The default bundle, "ssl/curl-ca-bundle.crt", is not there in the test's folder. */
    Transfer unset = Fetch(base(), Servers().Url("https", "/hello"));
    // Only failure is asserted, because a bundle that cannot be read and a peer that fails
    // verification give different codes.
    EXPECT_NE(unset.result, CURLE_OK);
    EXPECT_TRUE(unset.body.empty());
}

TEST_F(Transfers, HttpFeatures)
{
    struct Case {
        const char *name;
        const char *path;
        std::function<void(CURL *)> configure;
        long status;
        std::string body;
    };
    // The 302 and 401 cases still expect CURLE_OK: without CURLOPT_FAILONERROR, libcurl counts any
    // complete HTTP reply as a successful transfer. The status tells them apart, and after
    // followed redirects it is that of the last reply.
    const Case cases[] = {
        {"redirect not followed", "/redirect/3", [](CURL *) {}, 302, "moved\n"},
        {"redirects followed", "/redirect/3",
         [this](CURL *handle) { curl_easy_setopt(base(), handle, CURLOPT_FOLLOWLOCATION, 1L); }, 200,
         TestServers::HelloText()},
        {"gzip decoded", "/gzip",
         [this](CURL *handle) { curl_easy_setopt(base(), handle, CURLOPT_ACCEPT_ENCODING, "gzip"); }, 200,
         TestServers::GzipText()},
        {"no credentials", "/auth", [](CURL *) {}, 401, "who are you?\n"},
        {"basic authentication", "/auth",
         [this](CURL *handle) {
             curl_easy_setopt(base(), handle, CURLOPT_HTTPAUTH, (long)CURLAUTH_BASIC);
             // libcurl splits this string at the colon; the two halves have to agree with User()
             // and Password().
             curl_easy_setopt(base(), handle, CURLOPT_USERPWD, "tester:secret");
         },
         200, "authorised\n"},
        {"a raw body cut by its 64-bit size", "/echo",
         [this](CURL *handle) {
             curl_easy_setopt(base(), handle, CURLOPT_POSTFIELDS, "hello world");
             // The size option decides how much is sent: 5 of the 11 bytes of "hello world", so
             // the echo is "hello". It is read as a curl_off_t, hence the cast.
             curl_easy_setopt(base(), handle, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)5);
         },
         200, "hello"},
    };
    for (const Case &c : cases) {
        Transfer transfer = Fetch(base(), Servers().Url("http", c.path), c.configure);
        EXPECT_EQ(transfer.result, CURLE_OK) << c.name << ": " << transfer.error;
        EXPECT_EQ(transfer.status, c.status) << c.name;
        EXPECT_EQ(transfer.body, c.body) << c.name;
    }
}

TEST_F(Transfers, RedirectCountAndCookiesOnOneHandle)
{
    // One handle serves all three requests, because its cookies live in the handle and have to
    // survive from the reply that sets them to the request that sends them.
    CURL *handle = curl_easy_init(base());
    std::string body;
    curl_easy_setopt(base(), handle, CURLOPT_WRITEFUNCTION, AppendToString);
    curl_easy_setopt(base(), handle, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(base(), handle, CURLOPT_COOKIEFILE, ""); /* the cookie engine, no file */
    curl_easy_setopt(base(), handle, CURLOPT_FOLLOWLOCATION, 1L);
    // The URL string is a temporary that dies at the end of this statement; that is enough, as
    // libcurl copies string options.
    curl_easy_setopt(base(), handle, CURLOPT_URL, Servers().Url("http", "/redirect/2").c_str());
    ASSERT_EQ(curl_easy_perform(base(), handle), CURLE_OK);
    long redirects = 0;
    // The count describes the latest transfer, so it is read before the next perform replaces it.
    // The variable has to be a long, the type libcurl writes through the pointer.
    curl_easy_getinfo(base(), handle, CURLINFO_REDIRECT_COUNT, &redirects);
    EXPECT_EQ(redirects, 2);
    curl_easy_setopt(base(), handle, CURLOPT_URL, Servers().Url("http", "/cookies/set?flavour=oat").c_str());
    ASSERT_EQ(curl_easy_perform(base(), handle), CURLE_OK);
    // AppendToString has gathered the replies of both earlier requests by now; the comparison
    // below needs the cookie echo alone.
    body.clear();
    curl_easy_setopt(base(), handle, CURLOPT_URL, Servers().Url("http", "/cookies").c_str());
    ASSERT_EQ(curl_easy_perform(base(), handle), CURLE_OK);
    EXPECT_EQ(body, "flavour=oat\n");
    curl_easy_cleanup(base(), handle);
}

TEST_F(Transfers, FormWithALongOptionListArrivesWhole)
{
    std::string upload = Servers().Folder() + "/upload.bin";
    {
        // The inner scope closes the stream, which puts all 3000 bytes on disk before libcurl
        // opens the file.
        std::ofstream file(upload, std::ios::binary);
        file << std::string(3000, 'u');
    }
    // The form refers to this buffer and to the name below without copying them, so both have to
    // outlive it.
    static const char buffer[] = "buffered contents";
    static const char named[] = "name-with-a-tail";
    // Both pointers start as null for an empty form; each successful call appends a part and
    // updates them. The first part's contents length of 5 cuts "value one" to "value".
    struct curl_httppost *first = nullptr, *last = nullptr;
    /* One part per call; the first call alone passes 15 arguments. */
    ASSERT_EQ(curl_formadd(base(), &first, &last, CURLFORM_COPYNAME, "plain", CURLFORM_COPYCONTENTS, "value one",
                           CURLFORM_CONTENTTYPE, "text/plain", CURLFORM_CONTENTHEADER, (struct curl_slist *)nullptr,
                           CURLFORM_CONTENTSLENGTH, 5L, CURLFORM_NAMELENGTH, 5L, CURLFORM_END),
              CURL_FORMADD_OK);
    // The name length of 4 cuts "name-with-a-tail" to "name". CURLFORM_CONTENTLEN takes a
    // curl_off_t, whereas the older CURLFORM_CONTENTSLENGTH of the first part takes a long.
    ASSERT_EQ(curl_formadd(base(), &first, &last, CURLFORM_PTRNAME, named, CURLFORM_NAMELENGTH, 4L,
                           CURLFORM_PTRCONTENTS, "pointed", CURLFORM_CONTENTLEN, (curl_off_t)7, CURLFORM_END),
              CURL_FORMADD_OK);
    // The length leaves out the terminating zero: 18 - 1 = 17, the size that the server reports
    // for this part.
    ASSERT_EQ(curl_formadd(base(), &first, &last, CURLFORM_COPYNAME, "buffer", CURLFORM_BUFFER, "b.txt",
                           CURLFORM_BUFFERPTR, buffer, CURLFORM_BUFFERLENGTH, (long)(sizeof buffer - 1),
                           CURLFORM_CONTENTTYPE, "text/x-test", CURLFORM_END),
              CURL_FORMADD_OK);
    ASSERT_EQ(curl_formadd(base(), &first, &last, CURLFORM_COPYNAME, "file", CURLFORM_FILE, upload.c_str(),
                           CURLFORM_CONTENTTYPE, "application/octet-stream", CURLFORM_END),
              CURL_FORMADD_OK);
    // The array needs its own CURLFORM_END entry, and the call that passes it still ends its
    // argument list with another.
    struct curl_forms array[] = {
        {CURLFORM_COPYNAME, "array"},
        {CURLFORM_COPYCONTENTS, "from an array"},
        {CURLFORM_END, nullptr},
    };
    ASSERT_EQ(curl_formadd(base(), &first, &last, CURLFORM_ARRAY, array, CURLFORM_END), CURL_FORMADD_OK);
    // A name without contents is refused and adds nothing, which is why the server's answer below
    // has five lines and none for "broken".
    EXPECT_EQ(curl_formadd(base(), &first, &last, CURLFORM_COPYNAME, "broken", CURLFORM_END), CURL_FORMADD_INCOMPLETE);

    /* curl_formget serialises the same form: count its bytes. */
    size_t formBytes = 0;
    // The serialised form may arrive in several pieces, so the callback adds up their lengths.
    EXPECT_EQ(curl_formget(base(), first, &formBytes,
                           [](void *arg, const char *, size_t length) -> size_t {
                               *static_cast<size_t *>(arg) += length;
                               // Returning anything other than the given length would make
                               // curl_formget stop with an error.
                               return length;
                           }),
              0);
    // The file part alone brings 3000 bytes; boundaries, headers and the other parts come on top.
    EXPECT_GT(formBytes, 3000u);

    // The handle only points at the form, so the form is freed after the transfer and not before.
    Transfer transfer = Fetch(base(), Servers().Url("http", "/form"),
                              [&](CURL *handle) { curl_easy_setopt(base(), handle, CURLOPT_HTTPPOST, first); });
    curl_formfree(base(), first);
    EXPECT_EQ(transfer.result, CURLE_OK) << transfer.error;
    // The lines follow the order in which the parts were added. Parts with a file name are
    // reported as name, type and size, the others by their contents.
    EXPECT_EQ(transfer.body, "plain=value\n"
                             "name=pointed\n"
                             "buffer=<b.txt>:text/x-test:17\n"
                             "file=<upload.bin>:application/octet-stream:3000\n"
                             "array=from an array\n");
}

TEST_F(Transfers, FtpUploadsAndListsOverPlainAndSecureConnections)
{
    const std::string text = "uploaded through curl.library\n";
    struct Case {
        const char *name;
        std::string url;
        std::function<void(CURL *)> security;
    };
    const Case cases[] = {
        {"ftp", Servers().Url("ftp", "/upload/plain.txt"), [](CURL *) {}},
        {"ftps", Servers().Url("ftps", "/upload/secure.txt"), TrustTestCa()},
    };
    for (const Case &c : cases) {
        // Declared inside the loop, so each upload starts again at offset 0. The handle keeps a
        // pointer to it, which stays valid until Fetch returns.
        struct Source {
            const std::string *text;
            size_t offset;
        } source = {&text, 0};
        Transfer upload = Fetch(base(), c.url, LogIn([&](CURL *handle) {
                                    c.security(handle);
                                    curl_easy_setopt(base(), handle, CURLOPT_UPLOAD, 1L);
                                    curl_easy_setopt(base(), handle, CURLOPT_INFILESIZE_LARGE, (curl_off_t)text.size());
                                    curl_easy_setopt(base(), handle, CURLOPT_READDATA, &source);
                                    // The unary plus turns the lambda into a plain function
                                    // pointer; a closure object passed through a variable argument
                                    // list would not be a usable callback.
                                    curl_easy_setopt(base(), handle, CURLOPT_READFUNCTION,
                                                     +[](char *buffer, size_t size, size_t count, void *data) -> size_t {
                                                         auto *from = static_cast<Source *>(data);
                                                         // Copies no more than fits and no more than is left.
                                                         // With room for the whole text, the first call
                                                         // returns all 30 bytes and a further one returns 0,
                                                         // which libcurl takes as the end of the data.
                                                         size_t length = std::min(size * count, from->text->size() - from->offset);
                                                         memcpy(buffer, from->text->data() + from->offset, length);
                                                         from->offset += length;
                                                         return length;
                                                     });
                                }));
        EXPECT_EQ(upload.result, CURLE_OK) << c.name << ": " << upload.error;
        // Keeps the URL from "/upload/" on, such as "/upload/plain.txt", which is also the file's
        // place below the FTP root. Reading it from disk checks the upload without relying on a
        // second transfer.
        std::string stored = c.url.substr(c.url.find("/upload/"));
        EXPECT_EQ(ReadFile(Servers().FtpRoot() + stored), text) << c.name;

        // Leaves the scheme, host and port plus one slash. The trailing slash makes libcurl list
        // the folder instead of fetching a file.
        std::string folder = c.url.substr(0, c.url.find("/upload/")) + "/";
        Transfer listing = Fetch(base(), folder, LogIn([&](CURL *handle) {
                                     c.security(handle);
                                     // Asks for bare names instead of a detailed listing; the
                                     // checks below search for the names, so their order and other
                                     // entries do not matter.
                                     curl_easy_setopt(base(), handle, CURLOPT_DIRLISTONLY, 1L);
                                 }));
        EXPECT_EQ(listing.result, CURLE_OK) << c.name << ": " << listing.error;
        EXPECT_NE(listing.body.find("hello.txt"), std::string::npos) << c.name << ": " << listing.body;
        EXPECT_NE(listing.body.find("upload"), std::string::npos) << c.name;
    }
}

TEST_F(Transfers, ResetPutsTheDefaultCaBundleBack)
{
    CURL *handle = curl_easy_init(base());
    std::string body;
    curl_easy_setopt(base(), handle, CURLOPT_WRITEFUNCTION, AppendToString);
    curl_easy_setopt(base(), handle, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(base(), handle, CURLOPT_URL, Servers().Url("https", "/hello").c_str());
    curl_easy_setopt(base(), handle, CURLOPT_CAINFO, Servers().CaFile().c_str());
    char *bundle = nullptr;
    // This query gives the built-in default and not the option set just above, so it still names
    // the default bundle. The string belongs to libcurl and is not freed here.
    curl_easy_getinfo(base(), handle, CURLINFO_CAINFO, &bundle);
    ASSERT_NE(bundle, nullptr);
    EXPECT_STREQ(bundle, "ssl/curl-ca-bundle.crt") << "the default the library was built with";
    ASSERT_EQ(curl_easy_perform(base(), handle), CURLE_OK);
    EXPECT_EQ(body, TestServers::HelloText());

    // Reset drops every option, the write callback, its target and the URL included, so they are
    // set again below; only the CA file is left out. Live connections survive a reset, but libcurl
    // does not reuse one whose TLS settings differ, so the peer is verified anew.
    curl_easy_reset(base(), handle);
    body.clear();
    curl_easy_setopt(base(), handle, CURLOPT_WRITEFUNCTION, AppendToString);
    curl_easy_setopt(base(), handle, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(base(), handle, CURLOPT_URL, Servers().Url("https", "/hello").c_str());
    EXPECT_NE(curl_easy_perform(base(), handle), CURLE_OK) << "the test CA is gone with the reset";
    EXPECT_TRUE(body.empty());
    // Setting the CA once more shows that the failure came from the missing option and that the
    // handle is still usable.
    curl_easy_setopt(base(), handle, CURLOPT_CAINFO, Servers().CaFile().c_str());
    EXPECT_EQ(curl_easy_perform(base(), handle), CURLE_OK);
    curl_easy_cleanup(base(), handle);
}

TEST_F(Transfers, MultiRunsSeveralTransfersAtOnce)
{
    TestServers &servers = Servers();
    const std::string urls[] = {
        servers.Url("http", "/hello"),
        servers.Url("http", "/bytes/300000"),
        servers.Url("https", "/bytes/100000"),
        servers.FileUrl("multi.txt", "from a file\n"),
    };
    // Entry i is what urls[i] returns; the loops below pair the two arrays, bodies and handles by
    // index.
    const std::string expected[] = {TestServers::HelloText(), TestServers::Pattern(300000), TestServers::Pattern(100000),
                                    "from a file\n"};
    CURLM *multi = curl_multi_init(base());
    ASSERT_NE(multi, nullptr);
    EXPECT_EQ(curl_multi_setopt(base(), multi, CURLMOPT_MAXCONNECTS, 8L), CURLM_OK);
    // Sized before the loop, because the handles keep pointers to its elements and growing the
    // vector would move them.
    std::vector<std::string> bodies(4);
    std::vector<CURL *> handles;
    for (size_t i = 0; i < 4; ++i) {
        CURL *handle = curl_easy_init(base());
        curl_easy_setopt(base(), handle, CURLOPT_URL, urls[i].c_str());
        // Set on all four handles for simplicity of the loop; only the https transfer makes use of
        // it.
        curl_easy_setopt(base(), handle, CURLOPT_CAINFO, servers.CaFile().c_str());
        curl_easy_setopt(base(), handle, CURLOPT_WRITEFUNCTION, AppendToString);
        curl_easy_setopt(base(), handle, CURLOPT_WRITEDATA, &bodies[i]);
        EXPECT_EQ(curl_multi_add_handle(base(), multi, handle), CURLM_OK);
        EXPECT_EQ(curl_multi_assign(base(), multi, 0, nullptr), CURLM_BAD_SOCKET) << "no socket 0 in the multi";
        handles.push_back(handle);
    }
    int running = 0;
    // The bound turns a transfer that never finishes into a failed check on running after the
    // loop, instead of a hang.
    for (int rounds = 0; rounds < 100000; ++rounds) {
        ASSERT_EQ(curl_multi_perform(base(), multi, &running), CURLM_OK);
        if (running == 0)
            break;
        long timeout = -1;
        curl_multi_timeout(base(), multi, &timeout);
        // The sets are cleared in each round because curl_multi_fdset only adds descriptors and
        // select overwrites what it is given.
        fd_set readers, writers, errors;
        FD_ZERO(&readers);
        FD_ZERO(&writers);
        FD_ZERO(&errors);
        int highest = -1;
        ASSERT_EQ(curl_multi_fdset(base(), multi, &readers, &writers, &errors, &highest), CURLM_OK);
        // Waits at most 10 ms. A shorter timeout from libcurl replaces that: 3 ms becomes 3000
        // microseconds, and 0 makes select return at once. A value of -1 means that libcurl has no
        // timer running.
        struct timeval wait = {0, 10000};
        if (timeout >= 0 && timeout < 10)
            wait.tv_usec = timeout * 1000;
        // highest stays -1 when libcurl has no socket to watch; the loop then goes straight on to
        // the next perform.
        if (highest >= 0)
            select(highest + 1, &readers, &writers, &errors, &wait);
    }
    EXPECT_EQ(running, 0);
    int done = 0, left = 0;
    // Each finished transfer leaves one message, and null ends the queue. A message is valid only
    // until the next call that touches the multi handle, so it is checked on the spot.
    while (CURLMsg *message = curl_multi_info_read(base(), multi, &left)) {
        EXPECT_EQ(message->msg, CURLMSG_DONE);
        EXPECT_EQ(message->data.result, CURLE_OK);
        ++done;
    }
    EXPECT_EQ(done, 4);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(bodies[i], expected[i]) << urls[i];
        // The order is fixed by libcurl: take an easy handle out of the multi, free it, and free
        // the multi last.
        EXPECT_EQ(curl_multi_remove_handle(base(), multi, handles[i]), CURLM_OK);
        curl_easy_cleanup(base(), handles[i]);
    }
    EXPECT_EQ(curl_multi_cleanup(base(), multi), CURLM_OK);
    EXPECT_STREQ(curl_multi_strerror(base(), CURLM_BAD_HANDLE), "Invalid multi handle");
}

TEST_F(Transfers, ShareHandleCarriesCookiesBetweenHandles)
{
    CURLSH *share = curl_share_init(base());
    ASSERT_NE(share, nullptr);
    // Each call adds one kind of data to the share. No lock callbacks are set, which is enough
    // only while a single thread uses it.
    ASSERT_EQ(curl_share_setopt(base(), share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE), CURLSHE_OK);
    ASSERT_EQ(curl_share_setopt(base(), share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS), CURLSHE_OK);
    EXPECT_EQ(curl_share_setopt(base(), share, CURLSHOPT_SHARE, 9999), CURLSHE_BAD_OPTION);
    // Attaches a transfer's handle to the share, so cookies it receives go into the common store
    // and not into one of its own.
    auto shared = [&](CURL *handle) {
        curl_easy_setopt(base(), handle, CURLOPT_SHARE, share);
        curl_easy_setopt(base(), handle, CURLOPT_COOKIEFILE, "");
    };
    ASSERT_EQ(Fetch(base(), Servers().Url("http", "/cookies/set?shared=yes"), shared).result, CURLE_OK);
    EXPECT_EQ(Fetch(base(), Servers().Url("http", "/cookies"), shared).body, "shared=yes\n");
    EXPECT_EQ(Fetch(base(), Servers().Url("http", "/cookies")).body, "\n") << "a handle outside the share";
    // libcurl refuses to free a share that a handle still uses, so this result also shows that the
    // transfers above have released it.
    EXPECT_EQ(curl_share_cleanup(base(), share), CURLSHE_OK);
    EXPECT_STREQ(curl_share_strerror(base(), CURLSHE_BAD_OPTION), "Unknown share option");
}

} // namespace
