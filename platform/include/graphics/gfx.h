/* graphics.library: bitmaps and rectangles. */
#ifndef GRAPHICS_GFX_H
#define GRAPHICS_GFX_H

#include <exec/types.h>

typedef UBYTE *PLANEPTR;

/* An inclusive rectangle of pixels. */
struct Rectangle {
    WORD MinX;
    WORD MinY;
    WORD MaxX;
    WORD MaxY;
};

/* BitMap flags. */
enum {
    BMF_CLEAR = 1 << 0,
    BMF_CHUNKY = 1 << 7, /* one plane of packed pixels (cybergraphics.library) */
};

/* A bitmap. The host keeps only chunky bitmaps: Planes[0] is their pixel memory,
 * BytesPerRow bytes from one row to the next (32 bits here, so that wide bitmaps of the
 * 4-byte formats fit), Depth their bits per pixel. Programs draw into them through
 * cybergraphics.library's lock, which hands out the same figures. */
struct BitMap {
    ULONG BytesPerRow;
    ULONG Rows;
    UBYTE Flags;
    UBYTE Depth;
    UWORD pad;
    PLANEPTR Planes[8];
};

#endif
