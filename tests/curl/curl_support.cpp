/* The transfers, files and host figures the curl.library tests share. */
#include "curl_support.h"

#include <elf.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "library_support.h"

// Transfers run through a library base and land in a string, while the host figures come from the
// process's own memory map and the host's memory counters. FetchFile hands KeepBody the caller's
// string as its user pointer. TakeHostFigures joins the counters with LibraryMappings, so
// snapshots from before and after a step can be compared. ObjectSymbol loads an ELF file whole
// through ReadHostFile and searches it in memory.
size_t KeepBody(char *data, size_t size, size_t count, void *user)
{
    static_cast<std::string *>(user)->append(data, size * count);
    return size * count;
}

CURLcode FetchFile(struct Library *base, const std::string &url, std::string *body)
{
    CURL *handle = curllib::curl_easy_init(base);
    if (handle == nullptr)
        return CURLE_FAILED_INIT;
    curllib::curl_easy_setopt(base, handle, CURLOPT_URL, url.c_str());
    if (body != nullptr) {
        curllib::curl_easy_setopt(base, handle, CURLOPT_WRITEFUNCTION, &KeepBody);
        curllib::curl_easy_setopt(base, handle, CURLOPT_WRITEDATA, static_cast<void *>(body));
    }
    CURLcode result = curllib::curl_easy_perform(base, handle);
    curllib::curl_easy_cleanup(base, handle);
    return result;
}

std::string MakeTestFile(const std::string &name, const std::string &content)
{
    std::string path = std::string("/tmp/curl_test_") + std::to_string(getpid()) + "_" + name;
    // The temporary stream dies at the end of this statement, which flushes and closes the file
    // before a transfer can read it.
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

std::string FileUrl(const std::string &path) { return "file://" + path; }

std::string ReadHostFile(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

int LibraryMappings(const char *name)
{
    std::ifstream maps("/proc/self/maps");
    const std::string path = LibraryPath(name);
    int count = 0;
    // The path ends a maps line, so only the tail is compared; a file mapped as three segments
    // counts 3.
    for (std::string line; std::getline(maps, line);)
        if (line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0)
            ++count;
    return count;
}

std::string MappingPermissions(const void *address)
{
    std::ifstream maps("/proc/self/maps");
    const auto at = reinterpret_cast<uintptr_t>(address);
    for (std::string line; std::getline(maps, line);) {
        unsigned long start = 0, end = 0;
        char permissions[5] = {};
        // The end address is exclusive: in 1000-2000, 0x1fff matches and 0x2000 does not.
        if (sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, permissions) == 3 && at >= start && at < end)
            return permissions;
    }
    return "";
}

HostFigures TakeHostFigures()
{
    struct HostMemStats stats;
    HostGetMemStats(&stats);
    return {stats.bytesLive, stats.blocksLive, LibraryMappings("curl.library")};
}

uintptr_t ObjectSymbol(const std::string &path, const char *name)
{
    const std::string file = ReadHostFile(path);
    if (file.size() < sizeof(Elf64_Ehdr))
        return 0;
    const auto *header = reinterpret_cast<const Elf64_Ehdr *>(file.data());
    const auto *sections = reinterpret_cast<const Elf64_Shdr *>(file.data() + header->e_shoff);
    for (int i = 0; i < header->e_shnum; ++i) {
        // Hidden symbols appear in the full symbol table, not the dynamic one, so a stripped file
        // yields 0.
        if (sections[i].sh_type != SHT_SYMTAB)
            continue;
        // A symbol table's sh_link is the index of its string section, and st_name is a byte
        // offset into that section.
        const char *names = file.data() + sections[sections[i].sh_link].sh_offset;
        const auto *symbols = reinterpret_cast<const Elf64_Sym *>(file.data() + sections[i].sh_offset);
        for (size_t k = 0; k < sections[i].sh_size / sizeof(Elf64_Sym); ++k)
            if (strcmp(names + symbols[k].st_name, name) == 0 && symbols[k].st_shndx != SHN_UNDEF)
                return symbols[k].st_value;
    }
    return 0;
}
