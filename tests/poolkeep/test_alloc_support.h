/* Shared pieces of the allocator tests: debug-channel capture with a chosen trace level,
 * a library base, allocation functions that count and check what a record asks for, and
 * a record made from a tag list. */
#ifndef TESTS_POOLKEEP_TEST_ALLOC_SUPPORT_H
#define TESTS_POOLKEEP_TEST_ALLOC_SUPPORT_H

#include <stdlib.h>
#include <string.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <exec/exec.h>
#include <hostos/hostos.h>

#include "base.h"
#include "debug.h"
#include "poolkeep.h"
#include "tlsf.h"

namespace alloctest {

/* Captures the debug channel piece by piece and sets the trace level, both for the
 * lifetime of the object. */
class DebugCapture {
public:
    explicit DebugCapture(ULONG level) : previous_(SetDebugLevel(level))
    {
        HostSetDebugSink(&DebugCapture::sink, this);
    }
    ~DebugCapture()
    {
        HostSetDebugSink(NULL, NULL);
        SetDebugLevel(previous_);
    }
    DebugCapture(const DebugCapture &) = delete;
    DebugCapture &operator=(const DebugCapture &) = delete;

    std::vector<std::string> pieces() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return pieces_;
    }
    std::string text() const
    {
        std::string all;
        for (const std::string &piece : pieces())
            all += piece;
        return all;
    }
    /* The text cut into lines, each with its line feed. */
    std::vector<std::string> lines() const
    {
        std::vector<std::string> result;
        std::string all = text();
        size_t start = 0;
        while (start < all.size()) {
            size_t end = all.find('\n', start);
            end = end == std::string::npos ? all.size() : end + 1;
            result.push_back(all.substr(start, end - start));
            start = end;
        }
        return result;
    }
    bool contains(const std::string &what) const { return text().find(what) != std::string::npos; }
    void clear()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        pieces_.clear();
    }

private:
    static void sink(const char *text, size_t length, void *data)
    {
        auto *self = static_cast<DebugCapture *>(data);
        std::lock_guard<std::mutex> guard(self->mutex_);
        self->pieces_.emplace_back(text, length);
    }

    ULONG previous_;
    mutable std::mutex mutex_;
    std::vector<std::string> pieces_;
};

/* What the platform formatter makes of a pointer with "%p". */
inline std::string hex(const void *pointer)
{
    char buffer[64] = {0};
    NewRawDoFmt("%p", RAWFMTFUNC_STRING, buffer, pointer);
    return buffer;
}

inline PoolkeepBase *test_base()
{
    static PoolkeepBase base = [] {
        PoolkeepBase made{};
        made.SysBase = ::SysBase;
        made.UtilityBase = &made.LibNode; /* any non-NULL base: utility is called directly here */
        return made;
    }();
    return &base;
}

/* Allocation functions that keep account of every block, check that each is given back
 * with its size, and can be made to fail or to hand out pools at 4 mod 8 addresses. */
struct SystemMemory {
    struct Block {
        ULONG size;
        ULONG attributes;
        void *raw;
    };
    std::mutex mutex;
    std::map<void *, Block> live;
    std::vector<std::pair<void *, ULONG>> freed;
    std::vector<ULONG> attributesSeen;
    std::vector<ULONG> sizesAsked;
    ULONG failSize = 0;      /* allocations of exactly this size fail */
    bool shiftPools = false; /* everything but pool handles 4 bytes past a 16-byte boundary */
    int sizeMismatches = 0;
    int unknownFrees = 0;

    static APTR allocate(ULONG size, ULONG attributes, APTR userData)
    {
        auto *self = static_cast<SystemMemory *>(userData);
        std::lock_guard<std::mutex> guard(self->mutex);
        self->sizesAsked.push_back(size);
        self->attributesSeen.push_back(attributes);
        if (size == self->failSize)
            return NULL;
        ULONG shift = self->shiftPools && size != sizeof(PoolHandle) ? 4 : 0;
        void *raw = aligned_alloc(16, (size + shift + 15) & ~size_t(15));
        if (!raw)
            return NULL;
        memset(raw, 0xA5, size + shift); /* never hand out zeroed memory by chance */
        void *memory = static_cast<UBYTE *>(raw) + shift;
        self->live[memory] = Block{size, attributes, raw};
        return memory;
    }

    static void release(APTR memory, ULONG size, APTR userData)
    {
        auto *self = static_cast<SystemMemory *>(userData);
        std::lock_guard<std::mutex> guard(self->mutex);
        auto found = self->live.find(memory);
        if (found == self->live.end()) {
            self->unknownFrees++;
            return;
        }
        if (found->second.size != size)
            self->sizeMismatches++;
        self->freed.emplace_back(memory, size);
        free(found->second.raw);
        self->live.erase(found);
    }

    size_t liveCount()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return live.size();
    }

    ~SystemMemory()
    {
        for (auto &entry : live)
            free(entry.second.raw);
    }
};

using Tags = std::vector<TagItem>;

/* A record created from tags (TAG_DONE is added) and deleted at the end of the test
 * unless it is already all zeros. */
struct Record {
    AllocatorData data;
    ULONG result;

    explicit Record(Tags tags = {})
    {
        memset(&data, 0x5A, sizeof(data)); /* creation must not rely on a cleared record */
        tags.push_back(TagItem{TAG_DONE, 0});
        result = PK_CreateHandleA(&data, tags.data(), test_base());
    }
    /* The same with counting allocation functions. */
    Record(SystemMemory &memory, Tags tags)
        : Record(with_memory(memory, std::move(tags)))
    {
    }
    ~Record()
    {
        if (!is_cleared())
            PK_DeleteHandle(&data, test_base());
    }
    Record(const Record &) = delete;
    Record &operator=(const Record &) = delete;

    bool is_cleared() const
    {
        const auto *bytes = reinterpret_cast<const UBYTE *>(&data);
        for (size_t i = 0; i < sizeof(data); i++)
            if (bytes[i])
                return false;
        return true;
    }

    APTR allocate(ULONG size) { return PK_Allocate(&data, size, test_base()); }
    void release(APTR block) { PK_Free(&data, block, test_base()); }
    BlockHeader *header(APTR block) { return PK_Mem2Header(&data, block, test_base()); }

    std::vector<PoolHandle *> pools(ULONG listId) const
    {
        std::vector<PoolHandle *> handles;
        for (MinNode *node = data.Lists[listId].mlh_Head; node && node->mln_Succ; node = node->mln_Succ)
            handles.push_back(reinterpret_cast<PoolHandle *>(node));
        return handles;
    }
    std::vector<PoolHandle *> all_pools() const
    {
        std::vector<PoolHandle *> handles;
        for (ULONG listId = 0; listId < AHID_Count; listId++)
            for (PoolHandle *handle : pools(listId))
                handles.push_back(handle);
        return handles;
    }
    /* The list a handle is in, or -1. */
    int list_of(const PoolHandle *handle) const
    {
        for (ULONG listId = 0; listId < AHID_Count; listId++)
            for (PoolHandle *listed : pools(listId))
                if (listed == handle)
                    return int(listId);
        return -1;
    }

private:
    static Tags with_memory(SystemMemory &memory, Tags tags)
    {
        tags.push_back(TagItem{PKA_AllocFunc, reinterpret_cast<IPTR>(&SystemMemory::allocate)});
        tags.push_back(TagItem{PKA_FreeFunc, reinterpret_cast<IPTR>(&SystemMemory::release)});
        tags.push_back(TagItem{PKA_UserData, reinterpret_cast<IPTR>(&memory)});
        return tags;
    }
};

/* The first block's space of a fresh pool of the given size. */
constexpr ULONG first_block_space(ULONG poolSize)
{
    return (poolSize - TLSF_FIRST_BLOCK - 2 * TLSF_HEADER_SIZE) & ~(TLSF_GRAIN - 1);
}

} // namespace alloctest

#endif
