/* Several tasks using glyphora2.library at once, each with fonts of its own: measuring
 * and drawing give what one task alone gets, while other tasks open and close fonts and
 * fill their glyph caches on the same faces. Meant for the ThreadSanitizer build too. */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <cybergraphx/cybergraphics.h>
#include <graphics/rastport.h>
#include <hostos/graphics.h>
#include <hostos/hostos.h>
#include <libraries/glyphora2.h>

#include "glyphora_support.h"
#include "render_support.h"

namespace {

using namespace glyphora2;

const char *const Texts[] = {
    "The quick brown fox jumps over the lazy dog",
    "\xC3\x86sop's f\xC3\xA4"
    "bles: \xE2\x82\xAC"
    "42, \xC2\xA9 2006",
    "WAVE To Yo AT LT 0123456789 ()[]{}",
};
enum { TEXT_COUNT = sizeof Texts / sizeof Texts[0], ROUNDS = 25, WIDTH = 640, HEIGHT = 48 };

struct Work {
    struct Library *base;
    IPTR size;
    CONST_STRPTR const *families;
    std::vector<struct TextExtentRecord> extents; /* per text */
    std::vector<std::vector<UBYTE>> pixels;       /* per text */
    bool failed;
};

CONST_STRPTR SerifFamily[] = {"Serif", NULL};
CONST_STRPTR MonoFamily[] = {"Mono", NULL};

/* Measures and draws every text with a font of its own, `rounds` times over. */
void MeasureAndDraw(Work *work, int rounds)
{
    struct TagItem tags[] = {{GLRA_FamilyTable, (IPTR)work->families},
                             {GLRA_Size, work->size},
                             {GLRA_Encoding, 106},
                             {GLRA_Color, 0x00336699},
                             {TAG_DONE, 0}};
    struct FontHandle *font = GLR_OpenFont(work->base, tags);
    struct BitMap *bitMap = HostAllocChunkyBitMap(WIDTH, HEIGHT, PIXFMT_ARGB32, 0);
    work->failed = font == nullptr || bitMap == nullptr;
    work->extents.assign(TEXT_COUNT, TextExtentRecord());
    work->pixels.assign(TEXT_COUNT, std::vector<UBYTE>());
    RastPortOn port(bitMap, 2, HEIGHT - 12);
    const size_t bytes = bitMap != nullptr ? (size_t)bitMap->BytesPerRow * HEIGHT : 0;
    for (int round = 0; round < rounds && !work->failed; round++) {
        for (int t = 0; t < TEXT_COUNT; t++) {
            memset(bitMap->Planes[0], 0, bytes);
            GLR_TextExtent(work->base, font, &work->extents[t], (CONST_STRPTR)Texts[t], 0);
            if (GLR_Text(work->base, &port.rp, font, (CONST_STRPTR)Texts[t], 0) != 1)
                work->failed = true;
            work->pixels[t].assign(bitMap->Planes[0], bitMap->Planes[0] + bytes);
        }
    }
    HostFreeBitMap(bitMap);
    GLR_CloseFont(work->base, font);
}

/* Opens, uses once and closes fonts again and again, so the list of open fonts and the
 * pool change under the drawing tasks. */
void OpenAndClose(Work *work)
{
    work->failed = false;
    for (int round = 0; round < ROUNDS * 4 && !work->failed; round++) {
        struct TagItem tags[] = {
            {GLRA_FamilyTable, (IPTR)SansFamily}, {GLRA_Size, 9 + (IPTR)(round % 20)}, {TAG_DONE, 0}};
        struct FontHandle *font = GLR_OpenFont(work->base, tags);
        struct TextExtentRecord extent = {};
        GLR_TextExtent(work->base, font, &extent, (CONST_STRPTR) "Open and close", 0);
        work->failed = font == nullptr || extent.advanceX <= 0;
        GLR_CloseFont(work->base, font);
    }
}

TEST(GlyphoraTasks, TasksWithFontsOfTheirOwnDrawAsOneTaskAloneDoes)
{
    alarm(120); /* a lock fault hangs: the watchdog ends the process */
    ASSERT_FALSE(LibraryIsLoaded(GLYPHORA_NAME));
    struct Library *base = OpenLibrary(GLYPHORA_NAME, 0);
    ASSERT_NE(base, nullptr);

    CONST_STRPTR const *families[] = {SansFamily, SerifFamily, MonoFamily};
    const IPTR sizes[] = {11, 14, 20, 27};
    std::vector<Work> drawing, references;
    for (size_t i = 0; i < 6; i++)
        drawing.push_back(Work{base, sizes[i % 4], families[i % 3], {}, {}, false});
    /* What each task should get, worked out by this task alone beforehand. */
    references = drawing;
    for (Work &reference : references) {
        MeasureAndDraw(&reference, 1);
        ASSERT_FALSE(reference.failed);
    }
    std::vector<Work> churning(2, Work{base, 0, SansFamily, {}, {}, false});

    std::vector<struct Task *> tasks;
    for (Work &work : drawing)
        tasks.push_back(HostStartTask(
            "drawing task", 0, [](void *data) { MeasureAndDraw(static_cast<Work *>(data), ROUNDS); }, &work));
    for (Work &work : churning)
        tasks.push_back(HostStartTask(
            "churning task", 0, [](void *data) { OpenAndClose(static_cast<Work *>(data)); }, &work));
    for (struct Task *task : tasks)
        HostJoinTask(task);

    for (size_t i = 0; i < drawing.size(); i++) {
        SCOPED_TRACE("drawing task " + std::to_string(i));
        EXPECT_FALSE(drawing[i].failed);
        for (int t = 0; t < TEXT_COUNT; t++) {
            EXPECT_EQ(memcmp(&drawing[i].extents[t], &references[i].extents[t], sizeof(struct TextExtentRecord)), 0);
            EXPECT_TRUE(drawing[i].pixels[t] == references[i].pixels[t]) << Texts[t];
        }
    }
    for (const Work &work : churning)
        EXPECT_FALSE(work.failed);
    CloseLibrary(base);
    ExpungeGlyphora();
    EXPECT_FALSE(LibraryIsLoaded(GLYPHORA_NAME));
}

} // namespace
