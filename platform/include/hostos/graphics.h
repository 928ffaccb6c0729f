/* Host-only helpers of graphics, layers and cybergraphics: what tests, examples and
 * benchmarks need to make bitmaps and windows, to watch how drawing calls use them, and to
 * look at the result as a PNG file. */
#ifndef HOSTOS_GRAPHICS_H
#define HOSTOS_GRAPHICS_H

#include <graphics/clip.h>

HOSTOS_EXTERN_C_BEGIN

/* A chunky bitmap of width x height pixels (each 1 to 32767) in any PIXFMT_ format, every
 * pixel byte 0. bytesPerRow 0 packs the rows; otherwise it must hold a row and, for the
 * 2- and 4-byte formats, be a multiple of the pixel size. Guard bytes before the first
 * and after the last row catch writes outside the bitmap. NULL for a bad request or no
 * memory. */
struct BitMap *HostAllocChunkyBitMap(ULONG width, ULONG height, ULONG pixelFormat, ULONG bytesPerRow);
void HostFreeBitMap(struct BitMap *bitMap); /* NULL is ignored */
/* TRUE while the guard bytes around the pixel memory are as they were made. */
BOOL HostBitMapGuardsIntact(const struct BitMap *bitMap);
/* The lock after the next n successful ones fails (n = 0: the very next one); n < 0
 * switches failures off. */
void HostFailBitMapLockAfter(struct BitMap *bitMap, LONG n);
/* How many locks were taken so far and how many are held now. */
void HostGetBitMapLockCounts(const struct BitMap *bitMap, ULONG *taken, ULONG *held);

/* The layers of a bitmap. Deleting the Layer_Info deletes the layers left in it. */
struct Layer_Info *HostCreateLayerInfo(struct BitMap *bitMap);
void HostDeleteLayerInfo(struct Layer_Info *info); /* NULL is ignored */
/* A window: a layer in front of every other one, covering bounds (bitmap coordinates;
 * parts outside the bitmap are never visible), with a RastPort of its own (layer->rp, the
 * pen at 0, 0). The visible parts of every layer are worked out anew. */
struct Layer *HostCreateLayer(struct Layer_Info *info, WORD minX, WORD minY, WORD maxX, WORD maxY);
void HostDeleteLayer(struct Layer *layer); /* NULL is ignored */

/* Writes the bitmaps side by side, left to right with a grey gap, as one 8-bit RGB PNG
 * file (alpha bytes are dropped, palette indices read as grey). The path may be a name
 * with an assigned volume. FALSE when the file cannot be written. */
BOOL HostWriteBitMapsPNG(const struct BitMap *const *bitMaps, ULONG count, CONST_STRPTR path);
BOOL HostWriteBitMapPNG(const struct BitMap *bitMap, CONST_STRPTR path);

HOSTOS_EXTERN_C_END

#endif
