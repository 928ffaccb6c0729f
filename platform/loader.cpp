/* The loader: brings a library file into memory, finds its resident tag and builds its
 * base; unloads the file when the library hands its segment list back.
 *
 * A library file is a host shared object named as the library, in the LIBS: folder. It
 * must export `__abox__` holding 1, the mark of a native library object. The resident
 * tag is found by scanning the object's loaded segments for the match word followed by
 * a pointer to the tag itself; it need not be exported.
 *
 * The segment list handed to the library is the address of the loader's record of the
 * file (SegmentRecord); HostGetSegmentInfo reads it. */
#include <dlfcn.h>
#include <link.h>

#include <mutex>
#include <set>
#include <string>

#include "internal.h"

namespace {

enum : ULONG {
    kSegmentMagic = 0x5345474Cu, /* "SEGL" */
};

struct SegmentRecord {
    ULONG magic;
    void *handle;            /* dlopen's */
    std::string path;        /* the host file */
    UBYTE *loadBase;         /* the object's load bias: file addresses + loadBase */
    const ElfW(Phdr) *programHeaders;
    UWORD programHeaderCount;
    struct Resident *resident;
};

/* Live records, so a segment list that is not ours is caught rather than followed. */
std::mutex liveLock;
Immortal<std::set<SegmentRecord *>> liveSegments HOSTOS_EARLY;

std::set<SegmentRecord *> &LiveSegments() { return *liveSegments; }

struct PhdrSearch {
    UBYTE *loadBase;
    const ElfW(Phdr) *headers;
    UWORD count;
    bool found;
};

int MatchObject(struct dl_phdr_info *info, size_t, void *data)
{
    auto *search = static_cast<PhdrSearch *>(data);
    if ((UBYTE *)info->dlpi_addr != search->loadBase)
        return 0;
    search->headers = info->dlpi_phdr;
    search->count = (UWORD)info->dlpi_phnum;
    search->found = true;
    return 1;
}

/* Reads memory of the loaded object that was never meant for us, redzones between the
 * object's globals included: the address sanitizer must not check these loads. */
__attribute__((no_sanitize("address", "undefined"))) struct Resident *ScanSegment(UBYTE *start, size_t size)
{
    const size_t step = alignof(struct Resident);
    UBYTE *first = reinterpret_cast<UBYTE *>(((IPTR)start + step - 1) & ~(IPTR)(step - 1));
    UBYTE *end = start + size;
    for (UBYTE *at = first; at + sizeof(struct Resident) <= end; at += step) {
        auto *candidate = reinterpret_cast<struct Resident *>(at);
        if (candidate->rt_MatchWord == RTC_MATCHWORD && candidate->rt_MatchTag == candidate)
            return candidate;
    }
    return nullptr;
}

struct Resident *FindResident(const SegmentRecord *record)
{
    for (UWORD i = 0; i < record->programHeaderCount; ++i) {
        const ElfW(Phdr) &header = record->programHeaders[i];
        if (header.p_type != PT_LOAD || (header.p_flags & PF_R) == 0)
            continue;
        struct Resident *resident = ScanSegment(record->loadBase + header.p_vaddr, header.p_memsz);
        if (resident != nullptr)
            return resident;
    }
    return nullptr;
}

bool InsideObject(const SegmentRecord *record, const void *address)
{
    const auto *at = static_cast<const UBYTE *>(address);
    for (UWORD i = 0; i < record->programHeaderCount; ++i) {
        const ElfW(Phdr) &header = record->programHeaders[i];
        if (header.p_type == PT_LOAD && at >= record->loadBase + header.p_vaddr &&
            at < record->loadBase + header.p_vaddr + header.p_memsz)
            return true;
    }
    return false;
}

/* The host loader's own lock comes before Forbid (library constructors and destructors
 * run under it and may take Forbid), so the loader is never entered with Forbid held: a
 * load or an unload gives Forbid up meanwhile, like a call that sleeps. */
void HostUnload(void *handle)
{
    int forbidDepth = ForbidReleaseAll();
    dlclose(handle);
    ForbidRestore(forbidDepth);
}

void DropRecord(SegmentRecord *record)
{
    {
        std::lock_guard<std::mutex> hold(liveLock);
        LiveSegments().erase(record);
    }
    HostUnload(record->handle);
    record->magic = 0;
    delete record;
}

/* Maps the file and checks it is a library object; NULL with a reason on the channel.
 * Runs with Forbid given up: every step here asks the host loader. */
SegmentRecord *LoadObject(const std::string &path, const char *name)
{
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        DebugPrintf("OpenLibrary: %s: %s\n", name, dlerror());
        return nullptr;
    }
    auto *record = new SegmentRecord{kSegmentMagic, handle, path, nullptr, nullptr, 0, nullptr};
    struct link_map *map = nullptr;
    PhdrSearch search{nullptr, nullptr, 0, false};
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) {
        search.loadBase = reinterpret_cast<UBYTE *>(map->l_addr);
        dl_iterate_phdr(MatchObject, &search);
    }
    if (!search.found) {
        DebugPrintf("OpenLibrary: %s: cannot find its segments\n", name);
        dlclose(handle);
        delete record;
        return nullptr;
    }
    record->loadBase = search.loadBase;
    record->programHeaders = search.headers;
    record->programHeaderCount = search.count;
    {
        std::lock_guard<std::mutex> hold(liveLock);
        LiveSegments().insert(record);
    }
    const auto *mark = static_cast<const ULONG *>(dlsym(handle, "__abox__"));
    if (mark == nullptr || !InsideObject(record, mark) || *mark != 1) {
        DebugPrintf("OpenLibrary: %s is not a library object (no __abox__ of 1)\n", path.c_str());
        DropRecord(record);
        return nullptr;
    }
    record->resident = FindResident(record);
    if (record->resident == nullptr) {
        DebugPrintf("OpenLibrary: %s has no resident tag\n", path.c_str());
        DropRecord(record);
        return nullptr;
    }
    return record;
}

/* The base from an auto-init tag: vectors and base size from the init table, the header
 * from the tag, then the library's own init routine. */
struct Library *InitFromTable(const struct Resident *resident, BPTR segList)
{
    const auto *table = static_cast<const struct LibInitTable *>(resident->rt_Init);
    if (table == nullptr || table->lit_DataTable != nullptr)
        return nullptr;
    struct Library *base = MakeLibrary(table->lit_FuncTable, nullptr, nullptr, table->lit_BaseSize, segList);
    if (base == nullptr)
        return nullptr;
    base->lib_Node.ln_Type = resident->rt_Type;
    base->lib_Node.ln_Pri = resident->rt_Pri;
    base->lib_Node.ln_Name = resident->rt_Name;
    base->lib_Flags = LIBF_SUMUSED | LIBF_CHANGED;
    base->lib_Version = resident->rt_Version;
    base->lib_Revision = (resident->rt_Flags & RTF_EXTENDED) ? resident->rt_Revision : 0;
    base->lib_IdString = resident->rt_IdString;
    if (table->lit_InitRoutine == nullptr)
        return base;
    return table->lit_InitRoutine(base, segList, SysBase); /* NULL: it freed the base */
}

} // namespace

struct Library *LoadLibraryFile(CONST_STRPTR name)
{
    std::string path;
    LONG error;
    if (!ResolveAssignedPath((std::string("LIBS:") + name).c_str(), FALSE, &path, &error))
        return nullptr;
    int forbidDepth = ForbidReleaseAll();
    SegmentRecord *record = LoadObject(path, name);
    ForbidRestore(forbidDepth);
    if (record == nullptr)
        return nullptr;
    /* Another task may have loaded and set up the same library while Forbid was given
     * up; its base serves, and this load only drops its reference to the file. */
    if (auto *loaded = reinterpret_cast<struct Library *>(FindName(&SysBase->LibList, name))) {
        DropRecord(record);
        return loaded;
    }
    BPTR segList = (BPTR)record;
    const struct Resident *resident = record->resident;
    struct Library *base;
    if (resident->rt_Flags & RTF_AUTOINIT) {
        base = InitFromTable(resident, segList);
        if (base != nullptr)
            AddLibrary(base);
    } else {
        base = resident->rt_Init != nullptr
                   ? reinterpret_cast<LibInitFunc>(resident->rt_Init)(nullptr, segList, SysBase)
                   : nullptr;
    }
    if (base == nullptr) {
        DebugPrintf("OpenLibrary: %s failed to initialise\n", path.c_str());
        DropRecord(record);
    }
    return base;
}

void UnloadSegList(BPTR segList)
{
    auto *record = reinterpret_cast<SegmentRecord *>(segList);
    {
        std::lock_guard<std::mutex> hold(liveLock);
        if (LiveSegments().count(record) == 0) {
            DebugPrintf("UnloadSegList: %p is not a segment list of the loader\n", (void *)record);
            return;
        }
    }
    DropRecord(record);
}

extern "C" {

BOOL HostGetSegmentInfo(BPTR segList, struct HostSegmentInfo *info)
{
    auto *record = reinterpret_cast<SegmentRecord *>(segList);
    std::lock_guard<std::mutex> hold(liveLock);
    if (LiveSegments().count(record) == 0)
        return FALSE;
    info->path = record->path.c_str();
    info->loadBase = record->loadBase;
    info->dlHandle = record->handle;
    info->programHeaders = record->programHeaders;
    info->programHeaderCount = record->programHeaderCount;
    info->resident = record->resident;
    return TRUE;
}

} // extern "C"
