/* Text drawing: GLR_Text against a program that uses FreeType directly and against
 * SDL_ttf's solid rendering, for a 40-character Latin string at 14 pixels and a
 * 2,000-character paragraph, all with warm glyph caches, in one run.
 *
 * The FreeType program does the work GLR_Text does, by the same rules: a character index
 * and a kerning lookup per character, glyphs rendered once in mono and kept, each string
 * placed by the same pen arithmetic and its ink stored into an ARGB32 bitmap. SDL_ttf
 * renders each string into a new 8-bit surface (its solid mode), as its users do, and
 * then, for the same output as the other two, blits it into an ARGB32 surface of the
 * canvas's size and byte order at the same pen position (the solid surface's colour key
 * leaves the background as it was). Its solid rendering alone, into the 8-bit surface,
 * is measured too, as a figure for what the blit costs.
 *
 * GLR_Text runs once in each form of its mask loops that the processor has, the widest
 * first and the plain one last (the narrower ones by capping the host's vector level).
 *
 * Each round runs every side of a text for the same number of strings, one after the
 * other, the side that goes first moving on by one each round, and times each turn in the
 * thread's processor time. The figures are the medians of the rounds' own ratios of
 * GLR_Text's strings per second to each other side's, with the lowest and highest, so
 * that a round slowed by the rest of the machine slows all of its sides.
 *
 *     bench_glyphora [rounds]      (101 by default) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <SDL_ttf.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H

#include <cybergraphx/cybergraphics.h>
#include <exec/exec.h>
#include <hostos/graphics.h>
#include <hostos/hostos.h>
#include <libraries/glyphora2.h>

namespace {

constexpr const char *kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr ULONG kPixelSize = 14;
constexpr ULONG kColor = 0x00203040;
constexpr ULONG kLatin1 = 4;
constexpr int kDefaultRounds = 101;
constexpr double kTurnSeconds = 0.003; /* one side's share of a round */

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

class Glyphora {
  public:
    Glyphora() : base_(OpenLibrary("glyphora2.library", 0))
    {
        if (base_ == nullptr)
            return;
        const char *families[] = {"DejaVu Sans", nullptr};
        struct TagItem tags[] = {{GLRA_FamilyTable, (IPTR)families},
                                 {GLRA_Size, kPixelSize},
                                 {GLRA_Encoding, kLatin1},
                                 {GLRA_Color, kColor},
                                 {TAG_DONE, 0}};
        font_ = glyphora2::GLR_OpenFont(base_, tags);
    }
    ~Glyphora()
    {
        if (base_ == nullptr)
            return;
        glyphora2::GLR_CloseFont(base_, font_);
        CloseLibrary(base_);
    }
    bool Ready() const { return font_ != nullptr; }
    bool Draw(const std::string &text) { return glyphora2::GLR_Text(base_, &canvas_.rp, font_, text.c_str(), 0) != 0; }

  private:
    struct Library *base_;
    struct FontHandle *font_ = nullptr;
    Canvas canvas_;
};

/* ---- FreeType directly ---- */

struct CachedGlyph {
    // Set before loading is tried, so a glyph that fails stays empty with no advance and is not
    // tried again for each string.
    bool loaded = false;
    std::vector<UBYTE> bits;
    int left = 0, top = 0, width = 0, rows = 0, pitch = 0;
    FT_Pos advanceX = 0; /* 26.6 */
};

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

    /* Draws Latin-1 text with the pen at the canvas's pen, clipped to the bitmap. */
    void Draw(const std::string &text)
    {
        struct BitMap *bitMap = canvas_.bitMap;
        const int x0 = canvas_.rp.cp_x, y0 = canvas_.rp.cp_y;
        const int width = (int)GetCyberMapAttr(bitMap, CYBRMATR_WIDTH);
        const int height = (int)GetCyberMapAttr(bitMap, CYBRMATR_HEIGHT);
        const UBYTE pixel[4] = {(UBYTE)(kColor >> 24), (UBYTE)(kColor >> 16), (UBYTE)(kColor >> 8), (UBYTE)kColor};
        const bool kerning = FT_HAS_KERNING(face_);
        FT_Pos penX = 0;
        FT_UInt previous = 0;
        for (unsigned char c : text) {
            FT_UInt index = FT_Get_Char_Index(face_, c);
            if (kerning && previous != 0 && index != 0) {
                FT_Vector delta;
                FT_Get_Kerning(face_, previous, index, FT_KERNING_DEFAULT, &delta);
                penX += delta.x;
            }
            previous = index;
            const CachedGlyph &glyph = Obtain(index);
            int px = (int)(penX >> 6);
            for (int r = 0; r < glyph.rows; ++r) {
                int y = y0 - glyph.top + r;
                if (y < 0 || y >= height)
                    continue;
                const UBYTE *source = glyph.bits.data() + (size_t)r * glyph.pitch;
                UBYTE *row = bitMap->Planes[0] + (size_t)y * bitMap->BytesPerRow;
                for (int j = 0; j < glyph.width; ++j) {
                    int x = x0 + glyph.left + px + j;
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
    Canvas canvas_;
};

/* ---- SDL_ttf ---- */

class SdlTtf {
  public:
    SdlTtf()
    {
        if (TTF_Init() != 0)
            return;
        font_ = TTF_OpenFont(kFontFile, (int)kPixelSize);
        /* BGRA8888 is the 32-bit word 0xBBGGRRAA: A, R, G, B in memory, like PIXFMT_ARGB32. */
        canvas_ = SDL_CreateRGBSurfaceWithFormat(0, 16384, 32, 32, SDL_PIXELFORMAT_BGRA8888);
    }
    ~SdlTtf()
    {
        SDL_FreeSurface(canvas_);
        if (font_ != nullptr)
            TTF_CloseFont(font_);
        TTF_Quit();
    }
    bool Ready() const { return font_ != nullptr && canvas_ != nullptr; }

    /* Solid rendering of the text, blitted into the ARGB32 canvas when `blit` asks for it. */
    bool Draw(const std::string &text, bool blit)
    {
        const SDL_Color color = {0x20, 0x30, 0x40, 0xFF};
        SDL_Surface *surface = TTF_RenderText_Solid(font_, text.c_str(), color);
        if (surface == nullptr)
            return false;
        if (blit) {
            SDL_Rect place = {2, 24 - TTF_FontAscent(font_), 0, 0}; /* the pen of the canvas of the others */
            SDL_BlitSurface(surface, nullptr, canvas_, &place);
        }
        SDL_FreeSurface(surface);
        return true;
    }

  private:
    TTF_Font *font_ = nullptr;
    SDL_Surface *canvas_ = nullptr;
};

/* ---- Rounds ---- */

double ThreadSeconds()
{
    struct timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

const char *LevelName(ULONG level)
{
    switch (level) {
    case HOST_VECTOR_AVX512:
        return "AVX-512";
    case HOST_VECTOR_AVX2:
        return "AVX2";
    case HOST_VECTOR_BASE:
        return "SSE2";
    default:
        return "plain";
    }
}

struct Side {
    std::string name;
    std::function<void(const std::string &)> draw;
    std::vector<double> perSecond; /* strings per second, one a round */
};

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

/* GLR_Text's ratios to a baseline over the rounds: "median (lowest-highest)". */
std::string RatioFigure(const Side &ours, const Side &baseline)
{
    std::vector<double> ratios;
    for (size_t round = 0; round < ours.perSecond.size(); ++round)
        ratios.push_back(ours.perSecond[round] / baseline.perSecond[round]);
    char figure[64];
    snprintf(figure, sizeof figure, "%.2fx (%.2f-%.2f)", Median(ratios),
             *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
    return figure;
}

/* The processor's name as the host gives it, for the record of where the figures came from. */
std::string ProcessorName()
{
    std::string name = "unknown processor";
    if (FILE *info = fopen("/proc/cpuinfo", "r")) {
        char line[256];
        while (fgets(line, sizeof line, info) != nullptr) {
            const char *colon = strchr(line, ':');
            if (strncmp(line, "model name", 10) == 0 && colon != nullptr) {
                name = colon + 2;
                name.erase(name.find_last_not_of("\n") + 1);
                break;
            }
        }
        fclose(info);
    }
    return name;
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? atoi(argv[1]) : kDefaultRounds;
    if (rounds < 1) {
        fprintf(stderr, "usage: bench_glyphora [rounds]\n");
        return 2;
    }
    Glyphora glyphora;
    DirectFreeType freetype;
    SdlTtf sdl;
    if (!glyphora.Ready() || !freetype.Ready() || !sdl.Ready()) {
        fprintf(stderr, "bench_glyphora: %s\n",
                !glyphora.Ready() ? "glyphora2.library or its DejaVu Sans does not open" : "no DejaVu Sans");
        return 1;
    }

    const ULONG widest = HostVectorLevel();
    printf("GLR_Text against the FreeType program and SDL_ttf, DejaVu Sans at %lu px into ARGB32, on %s\n"
           "(host vector level %s); each figure is the median of %d rounds' own ratios of strings per\n"
           "second, lowest and highest in brackets. Goal for the widest forms: >= 0.9x the FreeType program\n"
           "and >= 1.0x SDL_ttf blitted.\n",
           (unsigned long)kPixelSize, ProcessorName().c_str(), LevelName(widest), rounds);
    for (const std::string *text : {&Latin40(), &Paragraph()}) {
        std::vector<Side> sides;
        for (LONG level = (LONG)widest; level >= HOST_VECTOR_NONE; --level)
            sides.push_back({std::string("GLR_Text, ") + LevelName((ULONG)level) + " forms",
                             [&glyphora, level](const std::string &s) {
                                 HostCapVectorLevel(level);
                                 glyphora.Draw(s);
                             },
                             {}});
        const size_t glyphoraSides = sides.size();
        sides.push_back({"FreeType program", [&](const std::string &s) { freetype.Draw(s); }, {}});
        sides.push_back({"SDL_ttf solid, blitted", [&](const std::string &s) { sdl.Draw(s, true); }, {}});
        sides.push_back({"SDL_ttf solid alone", [&](const std::string &s) { sdl.Draw(s, false); }, {}});

        /* Warm caches, and as many strings a turn as the plain forms draw in a turn's time. */
        for (Side &side : sides)
            side.draw(*text);
        long strings = 0;
        const double start = ThreadSeconds();
        for (; ThreadSeconds() - start < kTurnSeconds; ++strings)
            sides[glyphoraSides - 1].draw(*text);

        for (int round = 0; round < rounds; ++round)
            for (size_t turn = 0; turn < sides.size(); ++turn) {
                Side &side = sides[(turn + (size_t)round) % sides.size()];
                const double begin = ThreadSeconds();
                for (long i = 0; i < strings; ++i)
                    side.draw(*text);
                side.perSecond.push_back((double)strings / (ThreadSeconds() - begin));
                HostCapVectorLevel(-1);
            }

        char heading[64];
        snprintf(heading, sizeof heading, "%s (%ld strings a turn)",
                 text == &Latin40() ? "40 Latin characters" : "2,000-character paragraph", strings);
        printf("\n%-46s %-22s %-22s %-22s\n", heading, "vs FreeType program", "vs SDL_ttf blitted", "vs SDL_ttf alone");
        for (size_t i = 0; i < glyphoraSides; ++i)
            printf("  %-44s %-22s %-22s %-22s\n", sides[i].name.c_str(),
                   RatioFigure(sides[i], sides[glyphoraSides]).c_str(),
                   RatioFigure(sides[i], sides[glyphoraSides + 1]).c_str(),
                   RatioFigure(sides[i], sides[glyphoraSides + 2]).c_str());
    }
    return 0;
}
