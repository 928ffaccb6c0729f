/* What a task's instance takes from the host: nothing of OpenSSL's configuration. Each
 * test points OpenSSL's variables at hostile settings of its own (in its own process,
 * whatever the host's openssl.cnf says) and checks that an open, libcurl's start of
 * OpenSSL and the last close run as on a clean host: no warning on the debug channel, no
 * host module mapped, memory as before. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <set>
#include <string>

#include "curl_support.h"
#include "debug_capture.h"
#include "library_support.h"

namespace {

struct LibBase *SharedBase() { return AsLibBase(LibraryInSystemList("curl.library")); }

/* The host files mapped into the process, the library files of LIBS: left out (the
 * first open loads them). poolkeep.library, and with it what it links, is loaded first. */
std::set<std::string> MappedFiles()
{
    static struct Library *poolkeep = OpenLibrary("poolkeep.library", 0);
    EXPECT_NE(poolkeep, nullptr);
    std::ifstream maps("/proc/self/maps");
    const std::string libraries = std::string(HostGetAssign("LIBS")) + "/";
    std::set<std::string> files;
    for (std::string line; std::getline(maps, line);) {
        const size_t path = line.find('/');
        if (path != std::string::npos && line.compare(path, libraries.size(), libraries) != 0)
            files.insert(line.substr(path));
    }
    return files;
}

/* Sets a variable of this process for the scope. */
class ScopedVariable {
  public:
    ScopedVariable(const char *name, const std::string &value) : name_(name) { setenv(name, value.c_str(), 1); }
    ~ScopedVariable() { unsetenv(name_); }

  private:
    const char *name_;
};

struct HostileConfiguration {
    const char *what;
    const char *text;
};

const HostileConfiguration kHostileConfigurations[] = {
    {"an ssl_conf section",
     "openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\nsystem_default = tls\n"
     "[tls]\nCipherString = DEFAULT:!kDHE\nMinProtocol = TLSv1.2\n"},
    {"activated providers",
     "openssl_conf = init\n[init]\nproviders = providers\n[providers]\ndefault = on\nlegacy = on\n"
     "[on]\nactivate = 1\n"},
    {"a syntax error", "config_diagnostics = 1\nopenssl_conf = init\n[init\nproviders = p\n"},

    {"an include of the host's own file", ".include /etc/ssl/openssl.cnf\n.include /usr/lib/ssl/openssl.cnf\n"},
};

class CurlHostState : public ::testing::TestWithParam<HostileConfiguration> {};

TEST_P(CurlHostState, OpenSslsConfigurationIsNeverReadInAnInstance)
{
    const std::string path = MakeTestFile("openssl.cnf", GetParam().text);
    ScopedVariable configuration("OPENSSL_CONF", path);
    ScopedVariable modules("OPENSSL_MODULES", "/usr/lib/x86_64-linux-gnu/ossl-modules");
    const std::set<std::string> filesBefore = MappedFiles();
    struct Library *warm = OpenLibrary("curl.library", 0); /* loads both libraries */
    ASSERT_NE(warm, nullptr);
    CloseLibrary(warm);
    EXPECT_EQ(MappedFiles(), filesBefore);
    const HostFigures before = TakeHostFigures();
    DebugCapture capture;
    RunInTask("configured", [&] {
        struct Library *base = OpenLibrary("curl.library", 0);
        ASSERT_NE(base, nullptr);
        /* libcurl starts OpenSSL asking for the configuration to be loaded */
        EXPECT_EQ(curllib::curl_global_init(base, CURL_GLOBAL_ALL), CURLE_OK);
        CURL *handle = curllib::curl_easy_init(base);
        ASSERT_NE(handle, nullptr);
        std::string body;
        const std::string url = FileUrl(MakeTestFile("configured", "plain defaults"));
        EXPECT_EQ(FetchFile(base, url, &body), CURLE_OK);
        EXPECT_EQ(body, "plain defaults");
        curllib::curl_easy_cleanup(base, handle);
        EXPECT_EQ(MappedFiles(), filesBefore);
        curllib::curl_global_cleanup(base);
        CloseLibrary(base);
    });
    EXPECT_EQ(capture.Text().find("[WW]"), std::string::npos) << capture.Text();
    EXPECT_EQ(capture.Text().find("[EE]"), std::string::npos) << capture.Text();
    EXPECT_TRUE(TakeHostFigures() == before);
}

INSTANTIATE_TEST_SUITE_P(Hostile, CurlHostState, ::testing::ValuesIn(kHostileConfigurations),
                         [](const ::testing::TestParamInfo<HostileConfiguration> &info) {
                             std::string name;
                             for (const char *c = info.param.what; *c != '\0'; ++c)
                                 if (isalnum((unsigned char)*c))
                                     name += *c;
                             return name;
                         });

/* An engine that a program names is looked for among the built-in ones only: the host's
 * engine modules (and the host's libcrypto that they would bring) are never mapped. */
TEST(CurlHostModules, AnEngineThatIsNotBuiltInIsNotFoundRatherThanLoadedFromTheHost)
{
    ScopedVariable engines("OPENSSL_ENGINES", "/usr/lib/x86_64-linux-gnu/engines-3");
    const std::set<std::string> filesBefore = MappedFiles();
    struct Library *warm = OpenLibrary("curl.library", 0);
    ASSERT_NE(warm, nullptr);
    CloseLibrary(warm);
    const HostFigures before = TakeHostFigures();
    RunInTask("engines", [&] {
        struct Library *base = OpenLibrary("curl.library", 0);
        ASSERT_NE(base, nullptr);
        CURL *handle = curllib::curl_easy_init(base);
        ASSERT_NE(handle, nullptr);
        for (const char *engine : {"afalg", "loader_attic", "/usr/lib/x86_64-linux-gnu/engines-3/afalg.so"})
            EXPECT_EQ(curllib::curl_easy_setopt(base, handle, CURLOPT_SSLENGINE, engine), CURLE_SSL_ENGINE_NOTFOUND)
                << engine;
        EXPECT_EQ(MappedFiles(), filesBefore);
        curllib::curl_easy_cleanup(base, handle);
        CloseLibrary(base);
    });
    EXPECT_TRUE(TakeHostFigures() == before);
}

/* OpenSSL's processor capabilities are the processor's, whatever the override in the
 * environment says when the library is loaded. */
TEST(CurlHostModules, TheCapabilityOverrideInTheEnvironmentIsNotTheInstances)
{
    const uintptr_t capabilities = ObjectSymbol(LibraryPath("curl.library"), "OPENSSL_ia32cap_P");
    ASSERT_NE(capabilities, 0u);
    /* A fresh load of the library (the expunge of an unopened library unloads it) with
     * and without the override. */
    auto loadAndRead = [&](std::vector<ULONG> *words) {
        struct Library *base = OpenLibrary("curl.library", 0);
        ASSERT_NE(base, nullptr);
        struct HostSegmentInfo info;
        ASSERT_TRUE(HostGetSegmentInfo(SharedBase()->SegList, &info));
        const auto *shared = reinterpret_cast<const ULONG *>((uintptr_t)info.loadBase + capabilities);
        words->assign(shared, shared + 4);
        CloseLibrary(base);
        RemLibrary(&SharedBase()->LibNode);
        ASSERT_FALSE(LibraryIsLoaded("curl.library"));
    };
    if (struct LibBase *loaded = SharedBase())
        RemLibrary(&loaded->LibNode);
    ASSERT_FALSE(LibraryIsLoaded("curl.library"));
    std::vector<ULONG> plain, overridden;
    loadAndRead(&plain);
    {
        ScopedVariable override("OPENSSL_ia32cap", "0x4000000000000000:0");
        loadAndRead(&overridden);
    }
    EXPECT_NE(plain[0], 0x400u);
    EXPECT_EQ(overridden, plain);
}

} // namespace
