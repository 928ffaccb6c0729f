/* The engine's FreeType stream layer (every read a dos Seek and FRead) against FreeType
 * reading the same face from memory, as a mapped file would give it: opening a face at a
 * size, and loading and rendering the printable ASCII glyphs of an open face. Both use
 * the engine's FreeType build and the global pool; only the stream differs. The fonts
 * are the fixture's (run from the build's bin folder, or set HOSTOS_FONTS). */
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <hostos/hostos.h>

#include "pool.h"

namespace {

const char kFont[] = "Fonts:DejaVuSans.ttf";

struct FreeTypeSetup {
    FreeTypeSetup()
    {
        GlobalPoolSetup(TRUE);
        FT_Init_FreeType(&library);
        char path[4096];
        if (HostResolvePath(kFont, path, sizeof path)) {
            std::ifstream in(path, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    FT_Library library = nullptr;
    std::string bytes;
};

FreeTypeSetup &Setup()
{
    static FreeTypeSetup setup;
    return setup;
}

FT_Face OpenFace(bool fromMemory)
{
    FreeTypeSetup &setup = Setup();
    FT_Face face = nullptr;
    FT_Error error = fromMemory ? FT_New_Memory_Face(setup.library, (const FT_Byte *)setup.bytes.data(),
                                                     (FT_Long)setup.bytes.size(), 0, &face)
                                : FT_New_Face(setup.library, kFont, 0, &face);
    if (error != 0 || FT_Set_Pixel_Sizes(face, 14, 0) != 0)
        return nullptr;
    return face;
}

void BM_OpenFace(benchmark::State &state)
{
    const bool fromMemory = state.range(0) != 0;
    for (auto _ : state) {
        FT_Face face = OpenFace(fromMemory);
        if (face == nullptr) {
            state.SkipWithError("the face does not open");
            break;
        }
        FT_Done_Face(face);
    }
}
BENCHMARK(BM_OpenFace)->ArgName("memory")->Arg(1)->Arg(0);

void BM_LoadAsciiGlyphs(benchmark::State &state)
{
    FT_Face face = OpenFace(state.range(0) != 0);
    if (face == nullptr) {
        state.SkipWithError("the face does not open");
        return;
    }
    for (auto _ : state) {
        for (FT_ULong c = 0x21; c < 0x7F; c++)
            FT_Load_Char(face, c, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO);
    }
    state.SetItemsProcessed(state.iterations() * (0x7F - 0x21));
    FT_Done_Face(face);
}
BENCHMARK(BM_LoadAsciiGlyphs)->ArgName("memory")->Arg(1)->Arg(0);

} // namespace

BENCHMARK_MAIN();
