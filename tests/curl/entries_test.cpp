/* The entries of curl.library's table: the instance current for the whole call and
 * during every callback, nested entries from callbacks, the caller's data base back
 * afterwards (also after failures), the allocation callbacks of curl_global_init_mem,
 * the version libcurl reports, the string and list functions, two tasks with instances
 * of their own at once, and OpenSSL's seed from random.library. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include <hostos/prim.h>

#include "curl_task.h"
#include "debug_capture.h"
#include "library_support.h"
#include "test_servers.h"

using namespace curllib;

namespace {

APTR CurrentDataBase() { return *HostCurrentDataBase(); }

// A marker the tests only store and compare. An entry that leaves the instance's data base behind,
// or puts back null, no longer matches it.
APTR const kCallersDataBase = reinterpret_cast<APTR>(0xCA11E4);

// The member task_ opens the library before SetUp puts the marker in place, and TearDown puts the
// saved value back before the member's destructor closes the library. Open and close therefore run
// with the real data base, the test bodies with the marker.
class Entries : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body, so the tests can use base()
        // without checking it.
        ASSERT_NE(task_.base(), nullptr) << "curl.library did not open";
        // Has to be read before the marker overwrites the slot.
        saved_ = CurrentDataBase();
        *HostCurrentDataBase() = kCallersDataBase;
    }
    void TearDown() override { *HostCurrentDataBase() = saved_; }
    struct Library *base() const { return task_.base(); }

    CurlTask task_;
    APTR saved_ = nullptr;
};

/* What the callbacks saw: the current data base at each call, by callback. */
struct Observed {
    struct Library *base = nullptr;
    // Sets rather than the last value seen: one call under another data base adds a second element
    // and stays visible. An empty set means the callback did not run. Comparing with a one-element
    // set checks both.
    std::set<APTR> write, header, progress, debug, nested;
    std::string nestedEscape;
    // Not a status a response can have, so a nested curl_easy_getinfo that stored nothing is told
    // apart from one that did.
    long nestedStatus = -1;
    CURL *handle = nullptr;
};

// Records the data base on entry, calls three entries through the same base, then records it
// again. The second reading shows whether a nested entry put back what was current inside the
// callback, which here is the instance and not the test's marker.
size_t ObserveWrite(char *, size_t size, size_t count, void *data)
{
    auto *seen = static_cast<Observed *>(data);
    seen->write.insert(CurrentDataBase());
    /* Entries called from inside a callback: a wrapper and one of the five. */
    char *escaped = curl_easy_escape(seen->base, seen->handle, "a b", 3);
    // The text is copied before curl_free gives the block back; a failed escape leaves "" and so
    // fails the later comparison.
    seen->nestedEscape = escaped != nullptr ? escaped : "";
    curl_free(seen->base, escaped);
    // Valid in the middle of the transfer because the status line arrives before the first body
    // bytes.
    curl_easy_getinfo(seen->base, seen->handle, CURLINFO_RESPONSE_CODE, &seen->nestedStatus);
    seen->nested.insert(CurrentDataBase());
    // libcurl takes any other count as a write error and ends the transfer.
    return size * count;
}

// Hooks four kinds of callback into one HTTP transfer, lets each note the data base it runs under,
// and compares the notes once the transfer is over. Between the calls the marker must be back.
TEST_F(Entries, InstanceIsCurrentInEveryCallbackAndTheCallersComesBack)
{
    TestServers &servers = TestServers::Shared();
    ASSERT_TRUE(servers.Started()) << servers.Error();
    Observed seen;
    seen.base = base();
    CURL *handle = curl_easy_init(base());
    seen.handle = handle;
    EXPECT_EQ(CurrentDataBase(), kCallersDataBase);
    // libcurl hands a write callback at most 16384 bytes, so 200000 bytes take at least 13 calls.
    // A data base spoiled by the nested entries of one call can thus show up at the start of the
    // next. The temporary string is fine because libcurl copies string options.
    curl_easy_setopt(base(), handle, CURLOPT_URL, servers.Url("http", "/bytes/200000").c_str());
    curl_easy_setopt(base(), handle, CURLOPT_WRITEFUNCTION, ObserveWrite);
    curl_easy_setopt(base(), handle, CURLOPT_WRITEDATA, &seen);
    // The plus sign turns the lambda into a plain function pointer. The option's value goes
    // through a variadic argument, where no conversion would happen by itself.
    curl_easy_setopt(base(), handle, CURLOPT_HEADERFUNCTION,
                     +[](char *, size_t size, size_t count, void *data) -> size_t {
                         static_cast<Observed *>(data)->header.insert(CurrentDataBase());
                         return size * count;
                     });
    curl_easy_setopt(base(), handle, CURLOPT_HEADERDATA, &seen);
    // Progress reporting is off by default, and without this the function set next would not be
    // called.
    curl_easy_setopt(base(), handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(base(), handle, CURLOPT_XFERINFOFUNCTION,
                     +[](void *data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
                         static_cast<Observed *>(data)->progress.insert(CurrentDataBase());
                         // A nonzero result would abort the transfer.
                         return 0;
                     });
    curl_easy_setopt(base(), handle, CURLOPT_XFERINFODATA, &seen);
    // libcurl calls the debug function only while verbose output is on.
    curl_easy_setopt(base(), handle, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(base(), handle, CURLOPT_DEBUGFUNCTION,
                     +[](CURL *, curl_infotype, char *, size_t, void *data) -> int {
                         static_cast<Observed *>(data)->debug.insert(CurrentDataBase());
                         return 0;
                     });
    curl_easy_setopt(base(), handle, CURLOPT_DEBUGDATA, &seen);
    EXPECT_EQ(curl_easy_perform(base(), handle), CURLE_OK);
    EXPECT_EQ(CurrentDataBase(), kCallersDataBase);

    // The expected set holds the instance's data base alone, so each comparison below fails on a
    // callback that did not run as well as on one that ran under something else.
    const std::set<APTR> instance = {task_.DataBase()};
    EXPECT_EQ(seen.write, instance);
    EXPECT_EQ(seen.header, instance);
    EXPECT_EQ(seen.progress, instance);
    EXPECT_EQ(seen.debug, instance);
    EXPECT_EQ(seen.nested, instance) << "a nested entry leaves the instance current for the rest of the callback";
    EXPECT_EQ(seen.nestedEscape, "a%20b");
    EXPECT_EQ(seen.nestedStatus, 200);
    curl_easy_cleanup(base(), handle);
    EXPECT_EQ(CurrentDataBase(), kCallersDataBase);
}

// Provokes failures at different depths: an option libcurl does not know, a URL scheme it cannot
// serve, a file it cannot open and an unknown info number. The marker is checked after each, since
// an early return is where restoring it is easily forgotten.
TEST_F(Entries, FailedCallsRestoreTheCallersDataBaseToo)
{
    CURL *handle = curl_easy_init(base());
    // CURLOPTTYPE_LONG is 0, so this is option number 9999, which libcurl does not define.
    EXPECT_EQ(curl_easy_setopt(base(), handle, (CURLoption)(CURLOPTTYPE_LONG + 9999), 1L), CURLE_UNKNOWN_OPTION);
    EXPECT_EQ(CurrentDataBase(), kCallersDataBase);
    curl_easy_setopt(base(), handle, CURLOPT_URL, "nosuchscheme://nowhere/");
    EXPECT_EQ(curl_easy_perform(base(), handle), CURLE_UNSUPPORTED_PROTOCOL);
    EXPECT_EQ(CurrentDataBase(), kCallersDataBase);
    curl_easy_setopt(base(), handle, CURLOPT_URL, "file:///no/such/file/here");
    EXPECT_EQ(curl_easy_perform(base(), handle), CURLE_FILE_COULDNT_READ_FILE);
    EXPECT_EQ(CurrentDataBase(), kCallersDataBase);
    long unused;
    // An info number of 0 carries no type bits, so libcurl refuses it without storing anything
    // through the pointer.
    EXPECT_EQ(curl_easy_getinfo(base(), handle, (CURLINFO)0, &unused), CURLE_UNKNOWN_OPTION);
    EXPECT_EQ(CurrentDataBase(), kCallersDataBase);
    curl_easy_cleanup(base(), handle);
}

/* The program's allocation callbacks, counting and checking which instance is current. */
struct AllocationWatch {
    // Shows that the callbacks were used at all. With no calls, a zero in the other counter would
    // prove nothing.
    std::atomic<int> calls{0};
    std::atomic<int> outsideInstance{0};
    APTR instance = nullptr;
    // Called first by each allocation callback, so the data base is read before the C library does
    // its work.
    void Seen()
    {
        ++calls;
        if (CurrentDataBase() != instance)
            ++outsideInstance;
    }
};
// Global because libcurl's allocation callbacks get no user pointer and have to be lambdas without
// captures.
AllocationWatch allocationWatch;

TEST_F(Entries, AllocationCallbacksRunWithTheInstanceCurrent)
{
    // Set before curl_global_init_mem, because the callbacks may run as soon as they are handed
    // over.
    allocationWatch.instance = task_.DataBase();
    // Each lambda notes the call and then, through the comma operator, returns what the C function
    // gives. All five use the same heap, so a block from strdup or calloc can go to free or
    // realloc.
    ASSERT_EQ(curl_global_init_mem(
                  base(), CURL_GLOBAL_ALL,
                  [](size_t size) -> void * { return allocationWatch.Seen(), malloc(size); },
                  [](void *block) { allocationWatch.Seen(), free(block); },
                  [](void *block, size_t size) -> void * { return allocationWatch.Seen(), realloc(block, size); },
                  [](const char *text) -> char * { return allocationWatch.Seen(), strdup(text); },
                  [](size_t count, size_t size) -> void * { return allocationWatch.Seen(), calloc(count, size); }),
              CURLE_OK);
    std::string file = TestServers::Shared().FileUrl("allocations.txt", "counted\n");
    Transfer transfer = Fetch(base(), file);
    EXPECT_EQ(transfer.body, "counted\n");
    // Comes before the counters are read, so that blocks released by the clean-up are checked as
    // well.
    curl_global_cleanup(base());
    EXPECT_GT(allocationWatch.calls.load(), 0);
    EXPECT_EQ(allocationWatch.outsideInstance.load(), 0);
}

TEST_F(Entries, VersionIsTheInstalledLibcurlsWithTheConfiguredFeatures)
{
    const char *text = curl_version(base());
    ASSERT_NE(text, nullptr);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The expected version is the one from the header the test was built with.
    EXPECT_EQ(std::string(text).rfind("libcurl/" LIBCURL_VERSION, 0), 0u) << text;
    EXPECT_NE(strstr(text, "OpenSSL/3"), nullptr) << text;
    EXPECT_NE(strstr(text, "zlib/"), nullptr) << text;
    curl_version_info_data *info = curl_version_info(base(), CURLVERSION_NOW);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->version, LIBCURL_VERSION);
    EXPECT_EQ(info->version_num, (unsigned)LIBCURL_VERSION_NUM);
    EXPECT_NE(info->features & CURL_VERSION_SSL, 0);
    EXPECT_NE(info->features & CURL_VERSION_LIBZ, 0);
    EXPECT_NE(info->features & CURL_VERSION_NTLM, 0);
    EXPECT_EQ(info->features & CURL_VERSION_IPV6, 0);
    EXPECT_NE(info->features & CURL_VERSION_ASYNCHDNS, 0) << "c-ares: lookups without signals or threads";
    EXPECT_NE(info->ares, nullptr);
    std::set<std::string> protocols;
    // The protocol list ends with a null pointer. It is collected into a set so that its order
    // does not matter.
    for (const char *const *protocol = info->protocols; *protocol; ++protocol)
        protocols.insert(*protocol);
    // Compared for equality, so a protocol too many fails the test just like a missing one.
    EXPECT_EQ(protocols, (std::set<std::string>{"file", "ftp", "ftps", "http", "https"}));
}

// Takes the helper functions through round trips. Strings that libcurl returns are its own
// allocations and go back through curl_free of the same base, not through free.
TEST_F(Entries, StringAndListFunctions)
{
    CURL *handle = curl_easy_init(base());
    // A length of 0 tells libcurl to measure the string itself.
    char *escaped = curl_easy_escape(base(), handle, "a/b c", 0);
    EXPECT_STREQ(escaped, "a%2Fb%20c");
    int length = 0;
    char *plain = curl_easy_unescape(base(), handle, escaped, 0, &length);
    EXPECT_STREQ(plain, "a/b c");
    // The nine characters a, %2F, b, %20, c decode to five. The separate length matters because
    // decoded data may contain zero bytes.
    EXPECT_EQ(length, 5);
    curl_free(base(), plain);
    curl_free(base(), escaped);
    // The older forms take no handle, but need the base like the others.
    char *old = curl_escape(base(), "x y", 0);
    EXPECT_STREQ(old, "x%20y");
    char *back = curl_unescape(base(), old, 0);
    EXPECT_STREQ(back, "x y");
    curl_free(base(), back);
    curl_free(base(), old);

    // The copy is a handle in its own right, so both get a clean-up.
    CURL *copy = curl_easy_duphandle(base(), handle);
    EXPECT_NE(copy, nullptr);
    curl_easy_cleanup(base(), copy);
    curl_easy_cleanup(base(), handle);

    EXPECT_EQ(curl_getdate(base(), "Sun, 06 Nov 1994 08:49:37 GMT", nullptr), (time_t)784111777);
    // The value -1 means the text could not be read as a date.
    EXPECT_EQ(curl_getdate(base(), "not a date", nullptr), (time_t)-1);
    // Unlike strcmp, this gives 1 for equal strings and ignores the case of letters.
    EXPECT_EQ(curl_strequal(base(), "Curl", "cURL"), 1);
    EXPECT_EQ(curl_strequal(base(), "curl", "curls"), 0);
    EXPECT_STREQ(curl_easy_strerror(base(), CURLE_COULDNT_CONNECT), "Couldn't connect to server");

    // Appending to null starts a new list. The result is the head of the list, so it replaces the
    // variable on each call, and freeing the head frees both entries.
    struct curl_slist *list = curl_slist_append(base(), nullptr, "first");
    list = curl_slist_append(base(), list, "second");
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->data, "first");
    EXPECT_STREQ(list->next->data, "second");
    curl_slist_free_all(base(), list);

    setenv("CURL_LIBRARY_TEST_VARIABLE", "seen", 1);
    // The value comes back as a copy that the caller has to free, unlike the pointer from getenv.
    char *value = curl_getenv(base(), "CURL_LIBRARY_TEST_VARIABLE");
    EXPECT_STREQ(value, "seen");
    curl_free(base(), value);
    EXPECT_EQ(CurrentDataBase(), kCallersDataBase);
}

/* ---- Calls through the shared base ---- */

/* A call of one entry through the shared base: true when it gave the refusal's result. */
struct SharedBaseCall {
    const char *name;
    std::function<bool(struct Library *)> call;
};

// For the entries that return a text: the refusal has to be a readable string, not null, and its
// words tell it from an ordinary libcurl message.
bool IsRefusalText(const char *text) { return text != nullptr && strstr(text, "shared base") != nullptr; }

// Each row calls one entry with the shared base and says whether the result was the refusal's.
// Entries without a result return true through the comma operator, so for them the debug line and
// the restored data base are the whole check.
TEST_F(Entries, EveryEntryCalledThroughTheSharedBaseIsRefusedWithALineAndAnError)
{
    struct curl_httppost *post = nullptr, *last = nullptr;
    long number = 0;
    int count = 0;
    fd_set reads, writes, errors;
    // Most rows pass null handles, so a refusal has to come before the handle is used. The easy
    // and multi codes expected here also differ from the ones libcurl itself gives for a null
    // handle.
    const SharedBaseCall calls[] = {
        {"curl_global_init", [](struct Library *b) { return curl_global_init(b, CURL_GLOBAL_ALL) == CURLE_FAILED_INIT; }},
        {"curl_global_cleanup", [](struct Library *b) { return curl_global_cleanup(b), true; }},
        {"curl_easy_setopt",
         [](struct Library *b) { return curl_easy_setopt(b, nullptr, CURLOPT_URL, "file:///") == CURLE_FAILED_INIT; }},
        {"curl_easy_perform", [](struct Library *b) { return curl_easy_perform(b, nullptr) == CURLE_FAILED_INIT; }},
        {"curl_easy_init", [](struct Library *b) { return curl_easy_init(b) == nullptr; }},
        {"curl_easy_cleanup", [](struct Library *b) { return curl_easy_cleanup(b, nullptr), true; }},
        {"curl_formadd",
         [&](struct Library *b) {
             // Beyond the code, both list pointers must still be null: a refused call may not have
             // begun a form.
             return curl_formadd(b, &post, &last, CURLFORM_COPYNAME, "name", CURLFORM_COPYCONTENTS, "value",
                                 CURLFORM_END) == CURL_FORMADD_DISABLED &&
                    post == nullptr && last == nullptr;
         }},
        {"curl_easy_duphandle", [](struct Library *b) { return curl_easy_duphandle(b, nullptr) == nullptr; }},
        {"curl_easy_escape", [](struct Library *b) { return curl_easy_escape(b, nullptr, "a b", 3) == nullptr; }},
        {"curl_easy_getinfo",
         [&](struct Library *b) {
             return curl_easy_getinfo(b, nullptr, CURLINFO_RESPONSE_CODE, &number) == CURLE_FAILED_INIT;
         }},
        {"curl_easy_reset", [](struct Library *b) { return curl_easy_reset(b, nullptr), true; }},
        {"curl_easy_strerror", [](struct Library *b) { return IsRefusalText(curl_easy_strerror(b, CURLE_OK)); }},
        {"curl_easy_unescape",
         [&](struct Library *b) { return curl_easy_unescape(b, nullptr, "a%20b", 5, &count) == nullptr; }},
        {"curl_escape", [](struct Library *b) { return curl_escape(b, "a b", 3) == nullptr; }},
        {"curl_formfree", [](struct Library *b) { return curl_formfree(b, nullptr), true; }},
        {"curl_formget",
         [](struct Library *b) {
             // Any nonzero result counts as failure here, and the append callback would accept all
             // it is given.
             return curl_formget(b, nullptr, nullptr, [](void *, const char *, size_t length) { return length; }) != 0;
         }},
        {"curl_free", [](struct Library *b) { return curl_free(b, nullptr), true; }},
        {"curl_getdate",
         [](struct Library *b) { return curl_getdate(b, "Sun, 06 Nov 1994 08:49:37 GMT", nullptr) == (time_t)-1; }},
        {"curl_getenv", [](struct Library *b) { return curl_getenv(b, "PATH") == nullptr; }},
        {"curl_global_init_mem",
         [](struct Library *b) {
             return curl_global_init_mem(b, CURL_GLOBAL_ALL, malloc, free, realloc, strdup, calloc) ==
                    CURLE_FAILED_INIT;
         }},
        {"curl_multi_add_handle",
         [](struct Library *b) { return curl_multi_add_handle(b, nullptr, nullptr) == CURLM_INTERNAL_ERROR; }},
        {"curl_multi_assign",
         [](struct Library *b) { return curl_multi_assign(b, nullptr, 3, nullptr) == CURLM_INTERNAL_ERROR; }},
        {"curl_multi_cleanup", [](struct Library *b) { return curl_multi_cleanup(b, nullptr) == CURLM_INTERNAL_ERROR; }},
        {"curl_multi_fdset",
         [&](struct Library *b) {
             int highest = 0;
             return curl_multi_fdset(b, nullptr, &reads, &writes, &errors, &highest) == CURLM_INTERNAL_ERROR;
         }},
        {"curl_multi_info_read", [&](struct Library *b) { return curl_multi_info_read(b, nullptr, &count) == nullptr; }},
        {"curl_multi_init", [](struct Library *b) { return curl_multi_init(b) == nullptr; }},
        {"curl_multi_perform",
         [&](struct Library *b) { return curl_multi_perform(b, nullptr, &count) == CURLM_INTERNAL_ERROR; }},
        {"curl_multi_remove_handle",
         [](struct Library *b) { return curl_multi_remove_handle(b, nullptr, nullptr) == CURLM_INTERNAL_ERROR; }},
        {"curl_multi_setopt",
         [](struct Library *b) { return curl_multi_setopt(b, nullptr, CURLMOPT_MAXCONNECTS, 1L) == CURLM_INTERNAL_ERROR; }},
        {"curl_multi_socket_action",
         [&](struct Library *b) {
             return curl_multi_socket_action(b, nullptr, CURL_SOCKET_TIMEOUT, 0, &count) == CURLM_INTERNAL_ERROR;
         }},
        {"curl_multi_socket_all",
         [&](struct Library *b) { return curl_multi_socket_all(b, nullptr, &count) == CURLM_INTERNAL_ERROR; }},
        {"curl_multi_strerror", [](struct Library *b) { return IsRefusalText(curl_multi_strerror(b, CURLM_OK)); }},
        {"curl_multi_timeout",
         [&](struct Library *b) { return curl_multi_timeout(b, nullptr, &number) == CURLM_INTERNAL_ERROR; }},
        {"curl_share_cleanup", [](struct Library *b) { return curl_share_cleanup(b, nullptr) == CURLSHE_INVALID; }},
        {"curl_share_init", [](struct Library *b) { return curl_share_init(b) == nullptr; }},
        {"curl_share_setopt",
         [](struct Library *b) {
             return curl_share_setopt(b, nullptr, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE) == CURLSHE_INVALID;
         }},
        {"curl_share_strerror", [](struct Library *b) { return IsRefusalText(curl_share_strerror(b, CURLSHE_OK)); }},
        {"curl_slist_append", [](struct Library *b) { return curl_slist_append(b, nullptr, "entry") == nullptr; }},
        {"curl_slist_free_all", [](struct Library *b) { return curl_slist_free_all(b, nullptr), true; }},
        {"curl_strequal", [](struct Library *b) { return curl_strequal(b, "same", "same") == 0; }},
        {"curl_unescape", [](struct Library *b) { return curl_unescape(b, "a%20b", 5) == nullptr; }},
        {"curl_version", [](struct Library *b) { return IsRefusalText(curl_version(b)); }},
        {"curl_version_info",
         [](struct Library *b) {
             // The refusal still needs a record that callers can read. The lowest age tells them
             // that the later fields are not valid, and the protocol list is empty but not null,
             // so a loop over it ends at once.
             const curl_version_info_data *info = curl_version_info(b, CURLVERSION_NOW);
             return info != nullptr && info->age == CURLVERSION_FIRST && IsRefusalText(info->version) &&
                    info->features == 0 && info->protocols[0] == nullptr;
         }},
    };
    // Breaks the build when the number of rows and the number of entries in the table drift apart.
    static_assert(sizeof calls / sizeof calls[0] == CURL_LIBRARY_ENTRY_COUNT, "every entry");
    // The system list holds the shared base, whereas OpenLibrary gave this task a base of its own.
    // The check that they differ keeps the loop from calling the task's own instance by mistake.
    struct Library *shared = LibraryInSystemList("curl.library");
    ASSERT_NE(shared, nullptr);
    ASSERT_NE(shared, base());
    for (const SharedBaseCall &call : calls) {
        SCOPED_TRACE(call.name);
        // A new capture for each row, so the text compared below belongs to this call alone.
        DebugCapture capture;
        EXPECT_TRUE(call.call(shared));
        // Compared as a whole, so a second line or a wrong entry name fails too. For curl_free the
        // line begins "Something called curl_free() through".
        EXPECT_EQ(capture.Text(), std::string("Something called ") + call.name +
                                      "() through curl.library's shared base! The call is refused.\n");
        EXPECT_EQ(CurrentDataBase(), kCallersDataBase);
    }
    /* the task's own base is as it was */
    EXPECT_EQ(Fetch(base(), TestServers::Shared().FileUrl("after_refusals.txt", "still here\n")).body, "still here\n");
}

/* ---- Two tasks at once ---- */

struct TaskRun {
    // One counter shared by both tasks. It only goes up: each task adds one after its
    // initialisation, and the first adds another after its clean-up.
    std::atomic<int> *phase = nullptr; /* 2: both initialised, 3: the first has cleaned up */
    bool cleansUpEarly = false;
    // Kept for comparison after the task has ended, when the library is closed again and the
    // pointer may no longer be used.
    struct Library *base = nullptr;
    APTR dataBase = nullptr;
    int transfers = 0, failures = 0;
    std::string error;       /* the error buffer of this task's failing transfer */
    std::string refusedPort; /* a port nothing listens on, distinct per task */
};

// Waits for at least the value, not for exactly it. The first task may already have moved the
// counter to 3 while the second is still waiting for 2.
void WaitForPhase(std::atomic<int> *phase, int value)
{
    while (phase->load() < value)
        HostCpuPause();
}

// The body of both tasks: open, initialise, meet the other task, run 20 rounds of one HTTP and one
// HTTPS transfer, then one transfer that must fail. It makes no test assertions but leaves its
// findings in the TaskRun, which the test reads after joining.
void RunTask(void *data)
{
    auto *run = static_cast<TaskRun *>(data);
    TestServers &servers = TestServers::Shared();
    // Local to the task function, so the same task opens the library and closes it on return.
    CurlTask task;
    run->base = task.base();
    if (task.base() == nullptr)
        return;
    run->dataBase = task.DataBase();
    curl_global_init(task.base(), CURL_GLOBAL_ALL);
    // Neither task goes on until both have opened and initialised. The two bases therefore exist
    // at the same time, and different addresses really mean separate instances.
    ++*run->phase;
    WaitForPhase(run->phase, 2);
    for (int i = 0; i < 20; ++i) {
        // The first task cleans up after five rounds and carries on. Its other 15 rounds rely on
        // curl_easy_init initialising libcurl again when that is needed.
        if (run->cleansUpEarly && i == 5) {
            curl_global_cleanup(task.base());
            ++*run->phase;
        }
        // Holds the second task at the same round, so its rounds 5 to 19, which are 30 transfers,
        // are sure to run after the other task's clean-up.
        if (!run->cleansUpEarly && i == 5)
            WaitForPhase(run->phase, 3); /* the other task's clean-up is done */
        Transfer plain = Fetch(task.base(), servers.Url("http", "/bytes/20000"));
        Transfer secure = Fetch(task.base(), servers.Url("https", "/hello"), [&](CURL *handle) {
            // The test server's certificate is checked against the tests' own CA file.
            curl_easy_setopt(task.base(), handle, CURLOPT_CAINFO, servers.CaFile().c_str());
        });
        // Counts attempts, whether they succeed or not: 20 rounds of two give the 40 the test
        // expects.
        run->transfers += 2;
        // Counts rounds, so two bad transfers in one round add one.
        if (plain.result != CURLE_OK || plain.body != TestServers::Pattern(20000) || secure.result != CURLE_OK ||
            secure.body != TestServers::HelloText())
            ++run->failures;
    }
    // libcurl's message names the port, which shows whose transfer the text came from.
    Transfer refused = Fetch(task.base(), "http://127.0.0.1:" + run->refusedPort + "/");
    run->error = refused.error;
    // The first task has already made its clean-up call in round 5.
    if (!run->cleansUpEarly)
        curl_global_cleanup(task.base());
}

TEST(EntriesTwoTasks, EachTaskSeesItsOwnInstanceAndOneCleanUpLeavesTheOtherWorking)
{
    ASSERT_TRUE(TestServers::Shared().Started()) << TestServers::Shared().Error();
    std::atomic<int> phase{0};
    TaskRun first, second;
    // The runs and the counter live on this stack, so both tasks must be joined before the test
    // returns.
    first.phase = second.phase = &phase;
    first.cleansUpEarly = true;
    first.refusedPort = "1";
    second.refusedPort = "2";
    struct Task *one = HostStartTask("curl task one", 0, RunTask, &first);
    struct Task *two = HostStartTask("curl task two", 0, RunTask, &second);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    HostJoinTask(one);
    HostJoinTask(two);
    ASSERT_NE(first.base, nullptr);
    ASSERT_NE(second.base, nullptr);
    EXPECT_NE(first.base, second.base);
    EXPECT_NE(first.dataBase, second.dataBase);
    EXPECT_EQ(first.transfers, 40);
    EXPECT_EQ(first.failures, 0);
    EXPECT_EQ(second.transfers, 40);
    EXPECT_EQ(second.failures, 0);
    // The space after the number keeps port 1 from matching a longer number such as 10.
    EXPECT_NE(first.error.find("port 1 "), std::string::npos) << first.error;
    EXPECT_NE(second.error.find("port 2 "), std::string::npos) << second.error;
}

/* ---- OpenSSL's seed ---- */

TEST(EntriesEntropy, EachInstanceSeedsOnceFromRandomLibraryOrItsFallback)
{
    TestServers &servers = TestServers::Shared();
    ASSERT_TRUE(servers.Started()) << servers.Error();
    // The first round lets random.library open, the second refuses it, and HTTPS must work in
    // both.
    for (bool refused : {false, true}) {
        HostRefuseLibrary("random.library", refused ? TRUE : FALSE);
        // Read before the library is opened, so that values drawn at any point of the instance's
        // life are in the difference.
        UQUAD calls = HostRandomCallCount();
        {
            // The inner scope closes the instance before the count is compared, and gives the next
            // round a new one that has to seed again.
            CurlTask task;
            ASSERT_NE(task.base(), nullptr);
            // Three transfers tell one seed for the instance from one per transfer: 8 values in
            // all, where seeding each time would give 24.
            for (int i = 0; i < 3; ++i) {
                Transfer secure = Fetch(task.base(), servers.Url("https", "/hello"), [&](CURL *handle) {
                    curl_easy_setopt(task.base(), handle, CURLOPT_CAINFO, servers.CaFile().c_str());
                });
                EXPECT_EQ(secure.result, CURLE_OK) << secure.error;
            }
        }
        EXPECT_EQ(HostRandomCallCount() - calls, refused ? 0u : 8u)
            << (refused ? "the fallback" : "one seed of 8 values for the instance");
    }
    // The loop ends with the refusal switched on, and it would otherwise stay in force for later
    // tests in this process.
    HostRefuseLibrary("random.library", FALSE);
}

} // namespace
