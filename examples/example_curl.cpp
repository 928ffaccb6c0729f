/* Opens curl.library by name and fetches one URL through its function table, as a
 * program would:
 *
 *     example_curl [URL]
 *
 * Without a URL it fetches its own program file through a file:// URL, so it needs no
 * network. On a terminal it shows the transfer's progress, redrawn at most ten times a
 * second (progress_line.h). At the end it shows the statistics of the allocator record
 * that served this task's libcurl, OpenSSL and zlib (poolkeep.library's PK_Dump, written
 * to the debug channel, shown here on standard output). */
#include <elf.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include <exec/exec.h>
#include <hostos/hostos.h>
#include <libraries/curl.h>
#include <libraries/poolkeep.h>

#include "progress_line.h"

namespace {

/* A per-task base starts with the library header and its instance's data base, which
 * lies this far into the instance's copy of the library's writable segment. */
struct TaskBaseStart {
    struct Library header;
    APTR DataSeg;
};
constexpr IPTR kDataBaseBias = 0x8000;

void ShowDebugChannel(const char *text, size_t length, void *) { fwrite(text, 1, length, stdout); }

struct Received {
    size_t bytes = 0;
    ULONG sum = 0; /* a running checksum, to tell one download from another */
};

size_t CountBytes(char *data, size_t size, size_t count, void *target)
{
    auto *received = static_cast<Received *>(target);
    for (size_t i = 0; i < size * count; ++i)
        received->sum = received->sum * 31 + (unsigned char)data[i];
    received->bytes += size * count;
    return size * count;
}

uint64_t Milliseconds()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64_t)now.tv_sec * 1000 + (uint64_t)now.tv_nsec / 1000000;
}

int ShowProgress(void *line, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t)
{
    static_cast<ProgressLine *>(line)->Update(Milliseconds(), total, now);
    return 0;
}

/* The address of a named variable of the library in this task's instance: its place in
 * the file's symbol table, moved to the instance's copy of the writable segment. 0 when
 * the file has no such symbol. */
IPTR InstanceVariable(struct Library *base, const char *name)
{
    std::string path = std::string(HostGetAssign("LIBS")) + "/" + base->lib_Node.ln_Name;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat status;
    void *file = fstat(fd, &status) == 0 ? mmap(nullptr, status.st_size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
    close(fd);
    if (file == MAP_FAILED)
        return 0;
    auto *bytes = static_cast<const unsigned char *>(file);
    auto *elf = reinterpret_cast<const Elf64_Ehdr *>(bytes);
    auto *programs = reinterpret_cast<const Elf64_Phdr *>(bytes + elf->e_phoff);
    auto *sections = reinterpret_cast<const Elf64_Shdr *>(bytes + elf->e_shoff);
    IPTR dataStart = 0, address = 0;
    for (int i = 0; i < elf->e_phnum; ++i)
        if (programs[i].p_type == PT_LOAD && (programs[i].p_flags & PF_W))
            dataStart = programs[i].p_vaddr & ~(IPTR)(sysconf(_SC_PAGESIZE) - 1);
    for (int i = 0; i < elf->e_shnum && address == 0; ++i) {
        if (sections[i].sh_type != SHT_SYMTAB)
            continue;
        auto *symbols = reinterpret_cast<const Elf64_Sym *>(bytes + sections[i].sh_offset);
        auto *names = reinterpret_cast<const char *>(bytes + sections[sections[i].sh_link].sh_offset);
        for (size_t s = 0; s < sections[i].sh_size / sizeof(Elf64_Sym); ++s)
            if (strcmp(names + symbols[s].st_name, name) == 0) {
                IPTR instanceData = (IPTR)reinterpret_cast<TaskBaseStart *>(base)->DataSeg - kDataBaseBias;
                address = instanceData - dataStart + symbols[s].st_value;
                break;
            }
    }
    munmap(file, status.st_size);
    return address;
}

std::string OwnFileUrl()
{
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return "file:///etc/hostname";
    path[length] = '\0';
    return std::string("file://") + path;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string url = argc > 1 ? argv[1] : OwnFileUrl();
    struct Library *CurlBase = OpenLibrary("curl.library", 0);
    if (CurlBase == nullptr) {
        fprintf(stderr, "cannot open curl.library (LIBS: is %s)\n", HostGetAssign("LIBS"));
        return 1;
    }
    printf("%s\n", curllib::curl_version(CurlBase));
    curllib::curl_global_init(CurlBase, CURL_GLOBAL_ALL);

    CURL *handle = curllib::curl_easy_init(CurlBase);
    Received received;
    char error[CURL_ERROR_SIZE] = "";
    curllib::curl_easy_setopt(CurlBase, handle, CURLOPT_URL, url.c_str());
    curllib::curl_easy_setopt(CurlBase, handle, CURLOPT_WRITEFUNCTION, CountBytes);
    curllib::curl_easy_setopt(CurlBase, handle, CURLOPT_WRITEDATA, &received);
    curllib::curl_easy_setopt(CurlBase, handle, CURLOPT_ERRORBUFFER, error);
    curllib::curl_easy_setopt(CurlBase, handle, CURLOPT_FOLLOWLOCATION, 1L);
    curllib::curl_easy_setopt(CurlBase, handle, CURLOPT_ACCEPT_ENCODING, "");
    ProgressLine progress(stderr);
    if (isatty(STDERR_FILENO)) {
        curllib::curl_easy_setopt(CurlBase, handle, CURLOPT_NOPROGRESS, 0L);
        curllib::curl_easy_setopt(CurlBase, handle, CURLOPT_XFERINFOFUNCTION, ShowProgress);
        curllib::curl_easy_setopt(CurlBase, handle, CURLOPT_XFERINFODATA, static_cast<void *>(&progress));
    }
    printf("fetching %s\n", url.c_str());
    fflush(stdout);
    CURLcode result = curllib::curl_easy_perform(CurlBase, handle);
    progress.Finish();
    int status = 0;
    if (result == CURLE_OK) {
        long code = 0;
        double seconds = 0;
        curllib::curl_easy_getinfo(CurlBase, handle, CURLINFO_RESPONSE_CODE, &code);
        curllib::curl_easy_getinfo(CurlBase, handle, CURLINFO_TOTAL_TIME, &seconds);
        printf("fetched %zu bytes (checksum %08lx) in %.3f s, response code %ld\n", received.bytes,
               (unsigned long)received.sum, seconds, code);
    } else {
        printf("failed: %s (%s)\n", curllib::curl_easy_strerror(CurlBase, result), error);
        status = 1;
    }
    curllib::curl_easy_cleanup(CurlBase, handle);

    /* What the task's instance holds from its allocator record now. */
    auto *record = reinterpret_cast<struct AllocatorData *>(InstanceVariable(CurlBase, "OpenerPool"));
    struct Library *PoolkeepBase = OpenLibrary("poolkeep.library", 0);
    if (record != nullptr && PoolkeepBase != nullptr) {
        printf("this task's allocator record in curl.library:\n");
        fflush(stdout);
        HostSetDebugSink(ShowDebugChannel, nullptr);
        poolkeep::PK_Dump(PoolkeepBase, record);
        HostSetDebugSink(nullptr, nullptr);
    }
    CloseLibrary(PoolkeepBase);

    curllib::curl_global_cleanup(CurlBase);
    CloseLibrary(CurlBase);
    return status;
}
