/* Drawing text into RastPorts: the coverage mask built from the cached glyph bitmaps,
 * the clip-rectangle hook that layers.library calls, and the pixel writers of the six
 * chunky formats.
 *
 * A text is drawn in three steps: its glyphs are expanded once into a byte mask covering
 * the text rectangle (0 no ink, 255 ink), layers.library hands every visible part of that
 * rectangle to the hook, and the writer of the bitmap's format stores the colour wherever
 * the mask has ink. Background pixels are never read. */
#ifndef GLYPHORA_RENDER_H
#define GLYPHORA_RENDER_H

#include <cybergraphx/cybergraphics.h>
#include <exec/types.h>
#include <graphics/clip.h>

#include "layout.h"

struct EngineContext;
struct FontHandle;

/* Draws count characters of the string (0: the whole string) with the font into the
 * RastPort at its pen, which stays where it was. 1 when drawn; 0 for a NULL or invalid
 * font, a NULL string or RastPort, a bitmap of a format no renderer draws (reported on the
 * debug channel) and when memory runs out.
 *
 * Only the part of the text that can be visible is laid into the mask and drawn: what
 * lies on the RastPort's bitmap, within its layer when it has one, and never past 32767,
 * the end of the 16-bit coordinates. So a text wider than 32767 pixels, or one that a
 * layout hook spreads far out, is cut there: what lies inside is drawn where it belongs,
 * the rest is not, and the mask is never larger than the bitmap. */
ULONG Engine_Text(EngineContext *engine, FontHandle *font, struct RastPort *rastPort, CONST_STRPTR string, ULONG count);

/* The renderers of the six chunky formats: each writes its format's pixel value, and
 * nothing else differs. */
template <ULONG PixelFormat> class PixelFormatRenderer : public MeasuringRenderer {
  public:
    ULONG WritePixels(struct RastPort *rastPort, const struct Rectangle *bounds, LONG offsetX, LONG offsetY) override;
};
using RendererRGB16 = PixelFormatRenderer<PIXFMT_RGB16>;
using RendererRGB16PC = PixelFormatRenderer<PIXFMT_RGB16PC>;
using RendererRGB24 = PixelFormatRenderer<PIXFMT_RGB24>;
using RendererBGR24 = PixelFormatRenderer<PIXFMT_BGR24>;
using RendererARGB32 = PixelFormatRenderer<PIXFMT_ARGB32>;
using RendererBGRA32 = PixelFormatRenderer<PIXFMT_BGRA32>;

/* The steps of Render: the mask of the laid-out text (its size from the extent, every
 * byte 0), the glyphs set into it, and its release. AllocMask fails when the pool has no
 * room or the mask would not fit in a 32-bit size. */
BOOL AllocMask(TextRenderer *renderer);
void DrawGlyphsToMask(TextRenderer *renderer);
void FreeMask(TextRenderer *renderer);

/* The clip-rectangle hook: hands one visible part to the renderer in the hook's data. */
ULONG ClipRectHook(struct Hook *hook, struct RastPort *rastPort, struct ClipRectHookMessage *message);
/* The gate through which layers.library, which calls hooks in the register convention,
 * enters ClipRectHook. */
extern const struct EmulLibEntry ClipRectGate;

/* A byte mask of width x height pixels, modulo bytes per row; its column 0 is RastPort
 * column x0 - left and its row 0 RastPort row y0 - above, (x0, y0) being the pen. */
struct CoverageMask {
    UBYTE *bytes;
    LONG width;
    LONG height;
    LONG modulo;
    LONG left;
    LONG above;
};

/* The forms of the two loops over the mask, the glyphs' expansion into it and the
 * writer's stores, narrowest first. Every form stores what the plain one stores; each
 * vector form needs the host's vector level of its name (HostVectorLevel). */
enum MaskLoopForm : ULONG {
    MASK_LOOP_PLAIN,
    MASK_LOOP_SSE2,
    MASK_LOOP_AVX2,
    MASK_LOOP_AVX512,
};
/* The form a text is drawn in: the widest that runs here, and the plain one while the
 * system reports no vector unit. Asked once per text and per clip rectangle, so that a
 * change of either shows at the next one. */
MaskLoopForm ChooseMaskLoopForm(void);
/* Whether the form runs on this processor, as far as the host's level goes (the plain
 * one always does). */
BOOL MaskLoopFormRuns(MaskLoopForm form);

/* Sets the ink of a one-bit-per-pixel bitmap (rows of pitch bytes, the top bit of a byte
 * the leftmost pixel; a negative pitch stores the bottom row first, as FreeType does)
 * into the mask with its first pixel at mask column `column`, row `row`. Only the part
 * that lies inside the mask is touched. Clear bits leave the mask as it is, so glyphs that
 * overlap merge their ink. */
void ExpandMonoBitmap(const struct CoverageMask *mask, LONG column, LONG row, const UBYTE *bitmap, LONG width,
                      LONG rows, LONG pitch);
/* ExpandMonoBitmap in a form that runs here. The SSE2 and AVX2 forms may read bytes of
 * the mask around the glyph and write them back unchanged (never before the mask's
 * first byte or after its last). */
void ExpandMonoBitmapForm(MaskLoopForm form, const struct CoverageMask *mask, LONG column, LONG row,
                          const UBYTE *bitmap, LONG width, LONG rows, LONG pitch);

/* The bytes each drawing format stores for an ink pixel of colour 0xAARRGGBB, in memory
 * order; the number of bytes is the result (0 for a format no renderer draws). */
ULONG PixelBytesForColor(ULONG pixelFormat, ULONG color, UBYTE bytes[4]);

/* Writes one clip rectangle: bounds in bitmap coordinates, (offsetX, offsetY) the
 * RastPort position of its first pixel. Locks the bitmap, stores the colour of the
 * format wherever the mask has ink and unlocks it. Only the part of bounds that the mask
 * covers is looked at, so a rectangle larger than the text reads nothing outside the
 * mask. 0 when the bitmap cannot be locked or the format is not drawn. */
LONG WriteMaskedPixels(struct RastPort *rastPort, const struct CoverageMask *mask, const struct Rectangle *bounds,
                       LONG offsetX, LONG offsetY, ULONG pixelFormat, ULONG color);
/* WriteMaskedPixels in a form that runs here. */
LONG WriteMaskedPixelsForm(MaskLoopForm form, struct RastPort *rastPort, const struct CoverageMask *mask,
                           const struct Rectangle *bounds, LONG offsetX, LONG offsetY, ULONG pixelFormat, ULONG color);

#endif
