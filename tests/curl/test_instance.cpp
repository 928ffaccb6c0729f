/* The instance copy: relocation of a copy against the initial image, what is mapped how,
 * and where an instance's memory comes from. */
#include <gtest/gtest.h>

#include <string.h>

#include <libraries/poolkeep.h>

#include "curl_support.h"
#include "debug_capture.h"
#include "instance.h"
#include "library_support.h"

namespace {

struct LibBase *SharedBase() { return AsLibBase(LibraryInSystemList("curl.library")); }

/* The image of the loaded object as the test takes it now: the same layout and
 * relocations as the library's own, over the live writable segment. */
struct TestImage {
    struct InitialImage image;
    TestImage()
    {
        const char *why = nullptr;
        EXPECT_TRUE(image_take(SharedBase()->SegList, &image, &why)) << why;
    }
    ~TestImage() { image_release(&image); }
    IPTR BiasOf(struct Library *base) const
    {
        return (IPTR)AsLibBase(base)->DataSeg - DATA_BASE_BIAS - image.layout.dataStart;
    }
};

TEST(CurlInstance, AFreshCopyHoldsTheImageWithEveryListedWordMovedByTheDistance)
{
    struct Library *base = OpenLibrary("curl.library", 0);
    ASSERT_NE(base, nullptr);
    {
        TestImage test;
        const struct InitialImage &image = test.image;
        EXPECT_GT(image.relocCount, 10000u);
        const IPTR bias = copy_create(&image);
        ASSERT_NE(bias, 0u);
        const IPTR delta = bias - image.layout.loadBias;
        EXPECT_EQ(copy_check(&image, bias, TRUE), nullptr);
        const auto *copy = reinterpret_cast<const UBYTE *>(bias + image.layout.dataStart);
        for (ULONG i = 0; i < image.relocCount; ++i) {
            IPTR was, now;
            memcpy(&was, image.image + image.relocs[i], sizeof was);
            memcpy(&now, copy + image.relocs[i], sizeof now);
            ASSERT_TRUE(image_contains(&image, was));
            ASSERT_EQ(now, was + delta) << "image offset " << image.relocs[i];
        }
        /* the walker sees a word that neither matches nor moved */
        auto *writable = reinterpret_cast<UBYTE *>(bias + image.layout.dataEnd) - 64;
        writable[0] ^= 0x5A;
        EXPECT_NE(copy_check(&image, bias, TRUE), nullptr);
        copy_destroy(&image, bias);
    }
    CloseLibrary(base);
}

TEST(CurlInstance, ATasksInstanceKeepsItsRelroRelocatedAndReadOnlyAndSharesTheCode)
{
    struct Library *base = OpenLibrary("curl.library", 0);
    ASSERT_NE(base, nullptr);
    ASSERT_EQ(curllib::curl_global_init(base, CURL_GLOBAL_ALL), CURLE_OK);
    TestImage test;
    const struct InitialImage &image = test.image;
    const IPTR bias = test.BiasOf(base);
    /* after the instance's code has run, the part nothing may write still matches */
    EXPECT_EQ(copy_check(&image, bias, FALSE), nullptr);
    EXPECT_EQ(MappingPermissions(reinterpret_cast<void *>(bias + image.layout.relroStart)), "r--p");
    EXPECT_EQ(MappingPermissions(reinterpret_cast<void *>(bias + image.layout.dataEnd - 1)), "rw-p");
    /* the spare page behind the span */
    EXPECT_EQ(MappingPermissions(reinterpret_cast<void *>(bias + image.layout.spanEnd)), "---p");
    /* the native entries run in code mapped from the file; the initial image is never
     * written again */
    EXPECT_EQ(MappingPermissions(LibVectorFunction(base, LVO_curl_easy_perform)), "r-xp");
    EXPECT_EQ(MappingPermissions(SharedBase()->DataSeg), "r--p");
    EXPECT_EQ(SharedBase()->DataSize, image.size);
    EXPECT_EQ((IPTR)AsLibBase(base)->DataSeg % 16, 0u);
    curllib::curl_global_cleanup(base);
    CloseLibrary(base);
}

/* Every block of the task's libcurl and OpenSSL work comes from its own record, and the
 * last close gives every byte back. */
TEST(CurlInstance, AnInstanceAllocatesFromItsOwnRecordAndGivesEverythingBackAtTheLastClose)
{
    struct Library *warm = OpenLibrary("curl.library", 0);
    ASSERT_NE(warm, nullptr);
    CloseLibrary(warm);
    struct Library *poolkeep = OpenLibrary("poolkeep.library", 0);
    ASSERT_NE(poolkeep, nullptr);
    const uintptr_t openerPool = ObjectSymbol(LibraryPath("curl.library"), "OpenerPool");
    ASSERT_NE(openerPool, 0u);
    const std::string url = FileUrl(MakeTestFile("records", std::string(100000, 'r')));
    const HostFigures before = TakeHostFigures();
    RunInTask("accounting", [&] {
        struct Library *base = OpenLibrary("curl.library", 0);
        ASSERT_NE(base, nullptr);
        TestImage test;
        auto *record = reinterpret_cast<struct AllocatorData *>(test.BiasOf(base) + openerPool);
        EXPECT_EQ(record->Wall, 8);
        EXPECT_EQ(record->Altivec, 1);
        ASSERT_EQ(curllib::curl_global_init(base, CURL_GLOBAL_ALL), CURLE_OK);
        CURL *handle = curllib::curl_easy_init(base);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ((uintptr_t)handle % 16, 0u);
        struct BlockHeader *header = poolkeep::PK_Mem2Header(poolkeep, record, handle);
        ASSERT_NE(header, nullptr);
        bool inRecord = false;
        for (int list = 0; list < AHID_Count; ++list)
            for (struct MinNode *node = record->Lists[list].mlh_Head; node->mln_Succ != nullptr; node = node->mln_Succ)
                inRecord |= reinterpret_cast<struct PoolHandle *>(node) == header->Owner;
        EXPECT_TRUE(inRecord);
        curllib::curl_easy_cleanup(base, handle);
        DebugCapture capture;
        std::string body;
        EXPECT_EQ(FetchFile(base, url, &body), CURLE_OK);
        EXPECT_EQ(body.size(), 100000u);
        curllib::curl_global_cleanup(base);
        EXPECT_EQ(capture.Text().find("[EE]"), std::string::npos) << capture.Text();
        CloseLibrary(base);
    });
    EXPECT_TRUE(TakeHostFigures() == before);
    CloseLibrary(poolkeep);
}

/* The instance's own allocation functions, called as its libraries call them: a request
 * for nothing gets a block of the record whichever function makes it. */
TEST(CurlInstance, MallocAndReallocOfNothingBothGiveABlockOfTheRecord)
{
    struct Library *poolkeep = OpenLibrary("poolkeep.library", 0);
    ASSERT_NE(poolkeep, nullptr);
    const std::string path = LibraryPath("curl.library");
    const uintptr_t mallocAt = ObjectSymbol(path, "malloc"), reallocAt = ObjectSymbol(path, "realloc"),
                    freeAt = ObjectSymbol(path, "free"), openerPool = ObjectSymbol(path, "OpenerPool");
    ASSERT_TRUE(mallocAt != 0 && reallocAt != 0 && freeAt != 0 && openerPool != 0);
    RunInTask("nothing", [&] {
        struct Library *base = OpenLibrary("curl.library", 0);
        ASSERT_NE(base, nullptr);
        TestImage test;
        const IPTR bias = test.BiasOf(base);
        auto *instanceMalloc = reinterpret_cast<void *(*)(size_t)>(bias + mallocAt);
        auto *instanceRealloc = reinterpret_cast<void *(*)(void *, size_t)>(bias + reallocAt);
        auto *instanceFree = reinterpret_cast<void (*)(void *)>(bias + freeAt);
        auto *record = reinterpret_cast<struct AllocatorData *>(bias + openerPool);
        void *blocks[] = {instanceMalloc(0), instanceRealloc(nullptr, 0)};
        for (void *block : blocks) {
            ASSERT_NE(block, nullptr);
            EXPECT_NE(poolkeep::PK_Mem2Header(poolkeep, record, block), nullptr);
        }
        EXPECT_NE(blocks[0], blocks[1]);
        for (void *block : blocks)
            instanceFree(block);
        CloseLibrary(base);
    });
    CloseLibrary(poolkeep);
}

} // namespace
