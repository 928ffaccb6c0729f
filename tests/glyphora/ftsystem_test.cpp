/* FreeType's system layer: its memory callbacks over the global pool and its streams
 * over dos files with positioned reads. */
#include <dirent.h>
#include <unistd.h>
#include <string.h>

#include <string>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYSTEM_H

#include "engine_support.h"

extern "C" {
FT_Memory FT_New_Memory(void);
void FT_Done_Memory(FT_Memory memory);
FT_Error FT_Stream_Open(FT_Stream stream, const char *filepathname);
}

namespace {

int OpenDescriptors()
{
    int count = 0;
    DIR *fds = opendir("/proc/self/fd");
    while (readdir(fds) != nullptr)
        count++;
    closedir(fds);
    return count;
}

using FreeTypeMemory = GlobalPoolTest;

TEST_F(FreeTypeMemory, CallbacksServeFromThePool)
{
    FT_Memory memory = FT_New_Memory();
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(memory->user, nullptr);
    const UQUAD blocks = LiveSystemBlocks();
    /* Sizes above the pool's threshold get blocks of their own, which the sanitizers
     * guard: a copy of the old size into a smaller block would be caught. */
    auto *block = static_cast<UBYTE *>(memory->alloc(memory, 40000));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(LiveSystemBlocks(), blocks + 1);
    memset(block, 0xA5, 40000);
    auto *smaller = static_cast<UBYTE *>(memory->realloc(memory, 40000, 33000, block));
    ASSERT_NE(smaller, nullptr);
    EXPECT_EQ(smaller[0], 0xA5);
    EXPECT_EQ(smaller[32999], 0xA5);
    auto *larger = static_cast<UBYTE *>(memory->realloc(memory, 33000, 50000, smaller));
    ASSERT_NE(larger, nullptr);
    EXPECT_EQ(larger[32999], 0xA5) << "growing keeps the old bytes";

    HostFailAllocationAfter(0);
    EXPECT_EQ(memory->realloc(memory, 50000, 60000, larger), nullptr);
    EXPECT_EQ(larger[49999 - 17000], 0xA5) << "a failed reallocation leaves the old block";
    HostFailAllocationAfter(0);
    EXPECT_EQ(memory->alloc(memory, 40000), nullptr);
    memory->free(memory, larger);
    EXPECT_EQ(LiveSystemBlocks(), blocks);
    EXPECT_EQ(memory->alloc(memory, 0), nullptr);
    FT_Done_Memory(memory);
}

TEST_F(FreeTypeMemory, NoPoolNoFreeType)
{
    GlobalPoolSetup(FALSE);
    FT_Library library = nullptr;
    EXPECT_NE(FT_Init_FreeType(&library), 0);
    EXPECT_EQ(library, nullptr);
    GlobalPoolSetup(TRUE);
}

class FreeTypeStream : public EngineTest {
  protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        WriteEnvFile("ten.bin", "0123456789");
        memset(&stream, 0, sizeof stream);
    }
    unsigned long ReadAt(unsigned long offset, unsigned long count)
    {
        memset(buffer, '-', sizeof buffer);
        return stream.read(&stream, offset, buffer, count);
    }
    FT_StreamRec stream;
    unsigned char buffer[16];
};

TEST_F(FreeTypeStream, OpenFillsTheStreamOrSaysWhy)
{
    EXPECT_EQ(FT_Stream_Open(nullptr, "ENV:ten.bin"), FT_Err_Invalid_Stream_Handle);
    EXPECT_EQ(FT_Stream_Open(&stream, "ENV:missing.bin"), FT_Err_Cannot_Open_Resource);
    EXPECT_EQ(FT_Stream_Open(&stream, "ENV:"), FT_Err_Cannot_Open_Resource) << "a folder";
    const int descriptors = OpenDescriptors();
    HostFailAllocationAfter(0); /* no FileInfoBlock */
    EXPECT_EQ(FT_Stream_Open(&stream, "ENV:ten.bin"), FT_Err_Cannot_Open_Resource);
    EXPECT_EQ(OpenDescriptors(), descriptors) << "the file was closed again";

    WriteEnvFile("huge.ttf", "");
    ASSERT_EQ(truncate((envDir + "/huge.ttf").c_str(), 0x100000000LL), 0) << "a sparse file of 4 GiB";
    EXPECT_EQ(FT_Stream_Open(&stream, "ENV:huge.ttf"), FT_Err_Cannot_Open_Resource) << "too large to address";
    EXPECT_EQ(OpenDescriptors(), descriptors);

    const char *path = "ENV:ten.bin";
    ASSERT_EQ(FT_Stream_Open(&stream, path), FT_Err_Ok);
    EXPECT_EQ(stream.size, 10u);
    EXPECT_EQ(stream.pos, 0u);
    EXPECT_EQ(stream.base, nullptr) << "never mapped: every access reads";
    EXPECT_EQ(stream.pathname.pointer, path);
    EXPECT_NE(stream.descriptor.pointer, nullptr);
    ASSERT_NE(stream.read, nullptr);
    ASSERT_NE(stream.close, nullptr);
    EXPECT_EQ(OpenDescriptors(), descriptors + 1);
    stream.close(&stream);
    EXPECT_EQ(stream.descriptor.pointer, nullptr);
    EXPECT_EQ(stream.size, 0u);
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST_F(FreeTypeStream, ReadsArePositionedAndAFailedSeekYieldsNothing)
{
    ASSERT_EQ(FT_Stream_Open(&stream, "ENV:ten.bin"), FT_Err_Ok);
    struct Case {
        unsigned long offset, count, result;
        const char *bytes;
    } cases[] = {
        {2, 3, 3, "234"},
        {0, 1, 1, "0"},
        {8, 5, 2, "89"}, /* a short read at the end */
        {10, 4, 0, ""},  /* at the end: nothing to read */
        {4, 2, 2, "45"},
        {14, 4, 0, ""}, /* past the end: the seek fails and the old position (6) is not read */
        {0x80000000ul, 4, 0, ""},
        {7, 0, 0, ""},  /* a pure seek that succeeds */
        {10, 0, 0, ""}, /* to the end is a valid position */
        {11, 0, 1, ""}, /* a pure seek that fails is reported as failed */
        {0x100000000ul, 0, 1, ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ReadAt(c.offset, c.count), c.result) << c.offset << "+" << c.count;
        EXPECT_EQ(std::string((char *)buffer, strlen(c.bytes)), c.bytes) << c.offset << "+" << c.count;
        EXPECT_EQ(buffer[strlen(c.bytes)], '-') << "nothing more was written";
    }
    stream.close(&stream);
}

TEST_F(FreeTypeStream, AnEmptyFileOpensAndFreeTypeRejectsTheFace)
{
    WriteEnvFile("empty.ttf", "");
    ASSERT_EQ(FT_Stream_Open(&stream, "ENV:empty.ttf"), FT_Err_Ok);
    EXPECT_EQ(stream.size, 0u);
    stream.close(&stream);
    FT_Library library;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face = nullptr;
    EXPECT_NE(FT_New_Face(library, "ENV:empty.ttf", 0, &face), 0);
    EXPECT_EQ(face, nullptr);
    FT_Done_FreeType(library);
}

/* A library with an open face and a rendered glyph holds pool memory only, and all of
 * it goes with the pool. (That FreeType reaches no other allocator is checked on its
 * archive: see the glyphora_freetype_uses_no_allocator test.) */
TEST_F(FreeTypeStream, FreeTypeMemoryGoesWithThePool)
{
    GlobalPoolSetup(FALSE);
    const UQUAD bytes = LiveSystemBytes();
    GlobalPoolSetup(TRUE);
    FT_Library library;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face;
    ASSERT_EQ(FT_New_Face(library, "Fonts:DejaVuSans.ttf", 0, &face), 0);
    ASSERT_EQ(FT_Set_Pixel_Sizes(face, 14, 0), 0);
    ASSERT_EQ(FT_Load_Char(face, 'g', FT_LOAD_RENDER | FT_LOAD_TARGET_MONO), 0);
    EXPECT_GT(LiveSystemBytes(), bytes);
    FT_Done_FreeType(library);
    GlobalPoolSetup(FALSE);
    EXPECT_EQ(LiveSystemBytes(), bytes);
    GlobalPoolSetup(TRUE);
}

} // namespace
