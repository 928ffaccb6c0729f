/* What the curl.library tests share: opening the library in tasks of their own, the
 * libcurl calls they make through the function table, and the figures of the host's
 * memory they compare. */
#ifndef TESTS_CURL_CURL_SUPPORT_H
#define TESTS_CURL_CURL_SUPPORT_H

#include <curl/curl.h>

#include <functional>
#include <future>
#include <string>

#include <exec/libcall.h>
#include <hostos/hostos.h>
#include <libraries/curl.h>

#include "library.h"

inline struct LibBase *AsLibBase(struct Library *base) { return reinterpret_cast<struct LibBase *>(base); }


/* Runs the function as a task of its own and waits for it. */
inline void RunInTask(const char *name, const std::function<void()> &body)
{
    struct Task *task = HostStartTask(
        name, 0, [](void *data) { (*static_cast<const std::function<void()> *>(data))(); },
        const_cast<std::function<void()> *>(&body));
    HostJoinTask(task);
}

/* A libcurl write callback that appends to the std::string it is given. */
size_t KeepBody(char *data, size_t size, size_t count, void *user);

/* A task of its own that opens curl.library and keeps it open: the caller goes on at
 * `opened` (the task's base) and lets the task close again with Finish. */
struct OpenTask {
    std::promise<struct Library *> opened;
    std::promise<void> close;
    struct Task *task = nullptr;

    void Start(const char *name)
    {
        task = HostStartTask(
            name, 0,
            [](void *data) {
                auto *self = static_cast<OpenTask *>(data);
                struct Library *base = OpenLibrary("curl.library", 0);
                self->opened.set_value(base);
                self->close.get_future().wait();
                CloseLibrary(base);
            },
            this);
    }
    void Finish()
    {
        close.set_value();
        HostJoinTask(task);
    }
};

/* Fetches a URL through the base into memory (NULL: libcurl's default writer, the
 * instance's stdout); the libcurl result. */
CURLcode FetchFile(struct Library *base, const std::string &url, std::string *body);

/* A file of the test's own with this content, and its file:// URL. */
std::string MakeTestFile(const std::string &name, const std::string &content);
std::string FileUrl(const std::string &path);
std::string ReadHostFile(const std::string &path);

/* What a failed or a completed open must leave as it found: exec memory, the shared
 * base's count, and the address ranges mapped from the library file. */
struct HostFigures {
    UQUAD bytesLive;
    UQUAD blocksLive;
    int libraryMappings;
    bool operator==(const HostFigures &other) const
    {
        return bytesLive == other.bytesLive && blocksLive == other.blocksLive &&
               libraryMappings == other.libraryMappings;
    }
};
HostFigures TakeHostFigures();
/* Ranges of /proc/self/maps that map the library file. */
int LibraryMappings(const char *name);
/* The permissions ("r--p") of the mapping that holds the address, or "". */
std::string MappingPermissions(const void *address);

/* The file address of a symbol of the object's own symbol table (hidden ones included),
 * or 0. */
uintptr_t ObjectSymbol(const std::string &path, const char *name);

#endif
