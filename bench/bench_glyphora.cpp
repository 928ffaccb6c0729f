/* Text drawing: strings per second of GLR_Text against a program that uses FreeType
 * directly and against SDL_ttf's solid rendering, for a 40-character Latin string at
 * 14 pixels and a 2,000-character paragraph, all with warm glyph caches.
 *
 * The FreeType program does the work GLR_Text does, by the same rules: a character index
 * and a kerning lookup per character, glyphs rendered once in mono and kept, each string
 * placed by the same pen arithmetic and its ink stored into an ARGB32 bitmap. SDL_ttf
 * renders each string into a new 8-bit surface (its solid mode), as its users do.
 *
 * After the runs the ratios of GLR_Text to both, measured in this run, are printed. */
#include <benchmark/benchmark.h>

#include <string.h>

#include <map>
#include <string>
#include <vector>

#include <SDL_ttf.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H

#include <cybergraphx/cybergraphics.h>
#include <exec/exec.h>
#include <hostos/graphics.h>
#include <libraries/glyphora2.h>

namespace {

constexpr const char *kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr ULONG kPixelSize = 14;
// Draw writes these bytes most significant first, as 00 20 30 40; the SDL_ttf run spells the same
// red, green and blue out in its own SDL_Color.
constexpr ULONG kColor = 0x00203040;
constexpr ULONG kLatin1 = 4;

const std::string &Latin40()
{
    static const std::string text = "Grumpy wizards make toxic brew for Jove!";
    return text;
}

/* 2,000 characters of Latin-1 prose, accents included. */
const std::string &Paragraph()
{
    static const std::string text = [] {
        // The literal is split wherever the letter after an escape is itself a hex digit: a hex
        // escape takes every hex digit that follows, so \xE9 joined to the f of the next piece
        // would be read as one larger number.
        const std::string sentence = "Voix ambigu\xEB d'un c\x9Cur qui, au z\xE9phyr, pr\xE9"
                                     "f\xE8re les jattes de kiwis. "
                                     "Zw\xF6lf Boxk\xE4mpfer jagen Viktor quer \xFC"
                                     "ber den gro\xDF"
                                     "en Sylter Deich. ";
        std::string all;
        // The sentence has 133 characters, so 16 copies make 2,128, and the cut to 2,000 leaves
        // only the first 5 of the last copy. Both sides of the comparison depend on this exact
        // length.
        while (all.size() < 2000)
            all += sentence;
        all.resize(2000);
        return all;
    }();
    return text;
}

const std::string &TextOf(int which) { return which == 0 ? Latin40() : Paragraph(); }

/* A bitmap wide enough for either text on one line. */
struct Canvas {
    // Owned by the canvas and freed in its destructor, so a Canvas must not be copied. From the
    // pen start at x = 2, 2,000 characters fit if they advance by no more than about 8.19 pixels
    // on average.
    struct BitMap *bitMap = HostAllocChunkyBitMap(16384, 32, PIXFMT_ARGB32, 0);
    struct RastPort rp;
    Canvas()
    {
        InitRastPort(&rp);
        rp.BitMap = bitMap;
        // The baseline at y = 24 leaves 24 rows above it and 8 rows from it downwards in the
        // 32-row bitmap.
        Move(&rp, 2, 24);
    }
    ~Canvas() { HostFreeBitMap(bitMap); }
};

/* ---- glyphora2.library ---- */

void BM_GlrText(benchmark::State &state)
{
    struct Library *base = OpenLibrary("glyphora2.library", 0);
    if (base == nullptr) {
        state.SkipWithError("glyphora2.library does not open");
        return;
    }
    const char *families[] = {"DejaVu Sans", nullptr};
    struct TagItem tags[] = {{GLRA_FamilyTable, (IPTR)families},
                             {GLRA_Size, kPixelSize},
                             {GLRA_Encoding, kLatin1},
                             {GLRA_Color, kColor},
                             {TAG_DONE, 0}};
    struct FontHandle *font = glyphora2::GLR_OpenFont(base, tags);
    Canvas canvas;
    const std::string &text = TextOf((int)state.range(0));
    // This first call draws outside the timed loop, which fills the glyph cache, and a result of 0
    // stops the run before anything useless is measured.
    if (font == nullptr || glyphora2::GLR_Text(base, &canvas.rp, font, text.c_str(), 0) == 0) {
        state.SkipWithError("no font or nothing drawn");
    } else {
        for (auto _ : state)
            benchmark::DoNotOptimize(glyphora2::GLR_Text(base, &canvas.rp, font, text.c_str(), 0));
        // One iteration draws one string, so items_per_second is strings per second, the counter
        // RatioReporter collects.
        state.SetItemsProcessed(state.iterations());
    }
    glyphora2::GLR_CloseFont(base, font);
    CloseLibrary(base);
}
// The argument name becomes part of the run's name, as in BM_GlrText/paragraph:0, which
// PrintRatios looks up; renaming it here would leave the ratios without figures.
BENCHMARK(BM_GlrText)->Arg(0)->Arg(1)->ArgName("paragraph");

/* ---- FreeType directly ---- */

struct CachedGlyph {
    // Set before loading is tried, so a glyph that fails stays empty with no advance and is not
    // tried again for each string.
    bool loaded = false;
    std::vector<UBYTE> bits;
    int left = 0, top = 0, width = 0, rows = 0, pitch = 0;
    FT_Pos advanceX = 0; /* 26.6 */
};

// Holds one face at one size and a cache indexed by glyph index. Ready must be true before Draw is
// called, because Draw uses the face unchecked.
class DirectFreeType {
  public:
    DirectFreeType()
    {
        FT_Init_FreeType(&library_);
        if (FT_New_Face(library_, kFontFile, 0, &face_) == 0)
            FT_Set_Pixel_Sizes(face_, kPixelSize, 0);
        else
            face_ = nullptr;
    }
    ~DirectFreeType()
    {
        if (face_ != nullptr)
            FT_Done_Face(face_);
        FT_Done_FreeType(library_);
    }
    bool Ready() const { return face_ != nullptr; }

    /* Draws Latin-1 text with the pen at (x0, y0), clipped to the bitmap. */
    void Draw(struct BitMap *bitMap, int x0, int y0, const std::string &text)
    {
        const int width = (int)GetCyberMapAttr(bitMap, CYBRMATR_WIDTH);
        const int height = (int)GetCyberMapAttr(bitMap, CYBRMATR_HEIGHT);
        const UBYTE pixel[4] = {(UBYTE)(kColor >> 24), (UBYTE)(kColor >> 16), (UBYTE)(kColor >> 8), (UBYTE)kColor};
        const bool kerning = FT_HAS_KERNING(face_);
        // The pen stays in 26.6 units for the whole string and is cut to whole pixels only for
        // placing a glyph, so fractions add up instead of being lost: 100 units place a glyph at
        // pixel 1 and keep the other 36.
        FT_Pos penX = 0;
        FT_UInt previous = 0;
        for (unsigned char c : text) {
            // Latin-1 codes equal the first 256 Unicode code points, so the byte serves as the
            // character code. It has to be unsigned: 0xE9 as a signed char would turn into a huge
            // code.
            FT_UInt index = FT_Get_Char_Index(face_, c);
            if (kerning && previous != 0 && index != 0) {
                FT_Vector delta;
                FT_Get_Kerning(face_, previous, index, FT_KERNING_DEFAULT, &delta);
                penX += delta.x;
            }
            previous = index;
            // The reference holds only until the next Obtain, which may resize the cache and move
            // its entries.
            const CachedGlyph &glyph = Obtain(index);
            int px = (int)(penX >> 6);
            for (int r = 0; r < glyph.rows; ++r) {
                // top counts rows upwards from the baseline: with y0 = 24 and top = 10, the first
                // row lands on y = 14.
                int y = y0 - glyph.top + r;
                if (y < 0 || y >= height)
                    continue;
                const UBYTE *source = glyph.bits.data() + (size_t)r * glyph.pitch;
                UBYTE *row = bitMap->Planes[0] + (size_t)y * bitMap->BytesPerRow;
                for (int j = 0; j < glyph.width; ++j) {
                    int x = x0 + glyph.left + px + j;
                    // Mono rows hold eight pixels a byte, leftmost in the highest bit: j = 10
                    // tests mask 0x20 of byte 1. Clear bits leave the bitmap as it was.
                    if ((source[j >> 3] & (0x80 >> (j & 7))) && x >= 0 && x < width)
                        memcpy(row + (size_t)x * 4, pixel, 4);
                }
            }
            penX += glyph.advanceX;
        }
    }

  private:
    const CachedGlyph &Obtain(FT_UInt index)
    {
        if (index >= cache_.size())
            cache_.resize(index + 1);
        CachedGlyph &glyph = cache_[index];
        if (glyph.loaded)
            return glyph;
        glyph.loaded = true;
        FT_Glyph outline;
        if (FT_Load_Glyph(face_, index, FT_LOAD_DEFAULT) != 0 || FT_Get_Glyph(face_->glyph, &outline) != 0)
            return glyph;
        // A glyph's advance is 16.16, and the shift makes it 26.6: 8 pixels are 524288 before and
        // 512 after. It is stored ahead of rendering, so a glyph without a bitmap still moves the
        // pen.
        glyph.advanceX = outline->advance.x >> 10;
        // The last argument destroys the outline once the bitmap has replaced it; on failure the
        // outline stays. Either way the variable holds one glyph for FT_Done_Glyph to free.
        if (FT_Glyph_To_Bitmap(&outline, FT_RENDER_MODE_MONO, nullptr, 1) == 0) {
            auto *bitmapGlyph = reinterpret_cast<FT_BitmapGlyph>(outline);
            glyph.left = bitmapGlyph->left;
            glyph.top = bitmapGlyph->top;
            glyph.width = (int)bitmapGlyph->bitmap.width;
            glyph.rows = (int)bitmapGlyph->bitmap.rows;
            glyph.pitch = bitmapGlyph->bitmap.pitch;
            // Copied because the buffer goes away with the glyph below.
            glyph.bits.assign(bitmapGlyph->bitmap.buffer,
                              bitmapGlyph->bitmap.buffer + (size_t)glyph.rows * glyph.pitch);
        }
        FT_Done_Glyph(outline);
        return glyph;
    }

    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
    std::vector<CachedGlyph> cache_;
};

void BM_FreeTypeDirect(benchmark::State &state)
{
    DirectFreeType direct;
    if (!direct.Ready()) {
        state.SkipWithError("no DejaVu Sans");
        return;
    }
    Canvas canvas;
    const std::string &text = TextOf((int)state.range(0));
    // Fills the glyph cache before timing starts.
    direct.Draw(canvas.bitMap, canvas.rp.cp_x, canvas.rp.cp_y, text);
    for (auto _ : state) {
        direct.Draw(canvas.bitMap, canvas.rp.cp_x, canvas.rp.cp_y, text);
        // Makes the compiler treat the bitmap's pixels as read, so that the stores of each pass
        // are kept.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FreeTypeDirect)->Arg(0)->Arg(1)->ArgName("paragraph");

/* ---- SDL_ttf ---- */

void BM_SdlTtfSolid(benchmark::State &state)
{
    if (TTF_Init() != 0) {
        state.SkipWithError("TTF_Init failed");
        return;
    }
    // SDL_ttf takes a point size, which at its default 72 dpi equals the pixel size.
    TTF_Font *font = TTF_OpenFont(kFontFile, (int)kPixelSize);
    if (font == nullptr) {
        state.SkipWithError("no DejaVu Sans");
        TTF_Quit();
        return;
    }
    const std::string &text = TextOf((int)state.range(0));
    const SDL_Color color = {0x20, 0x30, 0x40, 0xFF};
    SDL_FreeSurface(TTF_RenderText_Solid(font, text.c_str(), color));
    for (auto _ : state) {
        SDL_Surface *surface = TTF_RenderText_Solid(font, text.c_str(), color);
        benchmark::DoNotOptimize(surface);
        // Freeing the surface is timed too, since each string drawn this way needs a new one.
        SDL_FreeSurface(surface);
    }
    state.SetItemsProcessed(state.iterations());
    TTF_CloseFont(font);
    TTF_Quit();
}
BENCHMARK(BM_SdlTtfSolid)->Arg(0)->Arg(1)->ArgName("paragraph");

/* Keeps every run's strings per second, for the ratios at the end. */
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Stores the figures by run name, a later run of the same name replacing the earlier, then
    // passes the runs on so the usual console table still appears.
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            if (!run.error_occurred && run.counters.count("items_per_second"))
                perSecond_[run.benchmark_name()] = run.counters.at("items_per_second");
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() const
    {
        for (const char *text : {"paragraph:0", "paragraph:1"}) {
            std::string suffix = std::string("/") + text;
            double ours = Get("BM_GlrText" + suffix), freetype = Get("BM_FreeTypeDirect" + suffix),
                   sdl = Get("BM_SdlTtfSolid" + suffix);
            // Index 10 is the digit right after "paragraph:".
            const char *what = text[10] == '0' ? "40 Latin characters" : "2,000-character paragraph";
            // Get returns 0 for a run that failed or was filtered out, so this also keeps the
            // divisions below from dividing by zero.
            if (ours == 0 || freetype == 0 || sdl == 0) {
                printf("%s: not all three ran\n", what);
                continue;
            }
            printf("%s: GLR_Text %.0f strings/s = %.2fx the FreeType program (goal >= 0.67), %.2fx SDL_ttf solid "
                   "(goal >= 1)\n",
                   what, ours, ours / freetype, ours / sdl);
        }
    }

  private:
    double Get(const std::string &name) const
    {
        auto found = perSecond_.find(name);
        return found == perSecond_.end() ? 0 : found->second;
    }
    std::map<std::string, double> perSecond_;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Has to follow the runs, which fill the reporter's map.
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
