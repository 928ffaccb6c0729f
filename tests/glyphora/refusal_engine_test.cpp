/* The engine with one allocation refused at a time, at every allocation point from the
 * pool's creation through the engine's set-up, a font's open, measure, draw and close:
 * what the engine keeps afterwards (its database, the sized face, the font's glyph
 * cache) is sound and complete, and with memory back it measures and draws what an
 * engine that never ran short does. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <cybergraphx/cybergraphics.h>
#include <graphics/rastport.h>
#include <hostos/graphics.h>
#include <hostos/hostos.h>
#include <libraries/glyphora2.h>

#include "engine.h"
#include "faces.h"
#include "font.h"
#include "layout.h"
#include "refusal_support.h"
#include "render.h"
#include "render_support.h"

namespace {

CONST_STRPTR SansFamily[] = {"Sans", NULL};
const char Text[] = "AVATAR To \x80 quartz";
enum { WIDTH = 300, HEIGHT = 40, BASELINE = 30 };

// The defaults are the failure results, so a pass that stops early already reads as not opened,
// not measured and nothing drawn. A NULL cacheBroken means that no fault was noted.
struct TextPass {
    bool opened = false;
    bool measured = false;
    struct TextExtentRecord extent = {};
    ULONG drawn = 0;
    std::vector<UBYTE> pixels;
    const char *cacheBroken = NULL;
};

// Copies each name into a string of its own, so the list can still be compared after the engine is
// deleted. A NULL table gives an empty list.
std::vector<std::string> FamilyNames(const EngineContext *engine)
{
    std::vector<std::string> names;
    for (STRPTR const *name = engine->familyNames; name != NULL && *name != NULL; name++)
        names.push_back(*name);
    return names;
}

TextPass UseFont(EngineContext *engine)
{
    TextPass pass;
    struct TagItem tags[] = {{GLRA_FamilyTable, (IPTR)SansFamily}, {GLRA_Color, 0x00FF8040}, {TAG_DONE, 0}};
    FontHandle *font = Engine_OpenFont(engine, tags);
    pass.opened = font != NULL;
    if (font == NULL)
        return pass;
    // Every LONG of the record now reads 0x55555555, and any padding is filled alike, so whole
    // records can be compared with memcmp. An advanceX that still holds the pattern counts as not
    // measured.
    memset(&pass.extent, 0x55, sizeof pass.extent);
    Engine_TextExtent(engine, font, &pass.extent, (CONST_STRPTR)Text, 0);
    pass.measured = pass.extent.advanceX != 0x55555555;
    // This allocation can be the refused one: drawn then stays 0 and pixels stays empty, which the
    // checks under refusal accept as a failed draw.
    if (struct BitMap *bitMap = HostAllocChunkyBitMap(WIDTH, HEIGHT, PIXFMT_ARGB32, 0)) {
        RastPortOn port(bitMap, 4, BASELINE);
        const size_t bytes = (size_t)bitMap->BytesPerRow * HEIGHT;
        memset(bitMap->Planes[0], 0, bytes);
        pass.drawn = Engine_Text(engine, font, &port.rp, (CONST_STRPTR)Text, 0);
        pass.pixels.assign(bitMap->Planes[0], bitMap->Planes[0] + bytes);
        HostFreeBitMap(bitMap);
    }
    // The cache is part of the font, so it is checked before the close.
    pass.cacheBroken = GlyphCacheCheck(&font->glyphCache);
    Engine_CloseFont(engine, font);
    return pass;
}

/* The first open's order: the pool, the context, its set-up; a failed set-up releases
 * both again, as the library's frame does. */
EngineContext *SetUpEngine()
{
    GlobalPoolSetup(TRUE);
    auto *engine = new EngineContext;
    if (engine != NULL && EngineSetup(engine))
        return engine;
    // Reached with a NULL engine too, where delete does nothing. The pool goes last.
    delete engine;
    GlobalPoolSetup(FALSE);
    return NULL;
}

// Records what an engine with all its memory gives, then takes engine and pool down, so that each
// forked child starts without a pool and its count of allocations includes the pool's own. Only
// copies are kept.
class EngineRefusals : public ::testing::Test {
  protected:
    void SetUp() override
    {
        EngineContext *engine = SetUpEngine();
        ASSERT_NE(engine, nullptr);
        families = FamilyNames(engine);
        reference = UseFont(engine);
        delete engine;
        GlobalPoolSetup(FALSE);
        ASSERT_EQ(families.size(), 4u);
        // A reference that drew nothing would make a failed draw look right.
        ASSERT_EQ(reference.drawn, 1u);
    }

    std::vector<std::string> families;
    TextPass reference;
};

TEST_F(EngineRefusals, EveryAllocationFromThePoolToAClosedFont)
{
    EngineContext *engine = NULL;
    RefusalScenario scenario;
    // Each child has its own copy of engine, NULL at first. Whatever this step leaves in it passes
    // to withMemory, and nothing deletes it because the child ends with _exit.
    scenario.underRefusal = [&](RefusalChild &child) {
        engine = SetUpEngine();
        if (engine == NULL)
            return;
        child.Expect(FamilyNames(engine) == families, "a set-up engine lists other families");
        const TextPass pass = UseFont(engine);
        if (!pass.opened)
            return;
        child.Expect(pass.cacheBroken == NULL, "the glyph cache is broken");
        child.Expect(!pass.measured || memcmp(&pass.extent, &reference.extent, sizeof pass.extent) == 0,
                     "the extent is neither untouched nor right");
        // An empty pixels equals the empty vector built from its size, so a refused bitmap passes
        // here.
        child.Expect(pass.drawn == 0 ? pass.pixels == std::vector<UBYTE>(pass.pixels.size(), 0)
                                     : pass.pixels == reference.pixels,
                     "the draw wrote other pixels");
    };
    scenario.withMemory = [&](RefusalChild &child) {
        // An engine that survived the refusal is used again, so the checks below meet the state
        // the refusal left behind. A new one is made only if set-up failed.
        if (engine == NULL)
            engine = SetUpEngine();
        if (!child.Expect(engine != NULL, "no engine with memory back"))
            return;
        child.Expect(FamilyNames(engine) == families, "the engine lists other families with memory back");
        const TextPass pass = UseFont(engine);
        child.Expect(pass.opened && pass.cacheBroken == NULL, "no sound font with memory back");
        child.Expect(memcmp(&pass.extent, &reference.extent, sizeof pass.extent) == 0,
                     "the extent differs with memory back");
        child.Expect(pass.drawn == 1 && pass.pixels == reference.pixels, "the draw differs with memory back");
        UWORD synthetic = 0;
        FaceEntry *face = MatchFace(&engine->database, SansFamily, 400, 0, &synthetic);
        ULONG sizedFaces = 0;
        if (face != NULL)
            for (SizedFace *sized : face->sizedFaces)
                sizedFaces += sized->face != NULL ? 1 : 0;
        // Both passes open the font with the same tags, so one sized face must serve both. An
        // entry whose face is NULL is not counted.
        child.Expect(face != NULL && ListCheck(&face->sizedFaces) == NULL && sizedFaces == 1,
                     "the face keeps " + std::to_string(sizedFaces) + " sized faces at its one size");
    };
    const RefusalSweep sweep = SweepRefusals(scenario);
    // Guards against a sweep that ends early and so has no failures to show: if points 0 to 149
    // are reached, points is 150.
    EXPECT_GT(sweep.points, 100u);
    EXPECT_TRUE(sweep.failures.empty()) << sweep.points << " points\n" << DescribeFailures(sweep);
}

} // namespace
