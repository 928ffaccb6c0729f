/* cybergraphics.library: chunky bitmaps, their pixel formats and direct access to their
 * memory. */
#ifndef CYBERGRAPHX_CYBERGRAPHICS_H
#define CYBERGRAPHX_CYBERGRAPHICS_H

#include <graphics/gfx.h>
#include <utility/tagitem.h>

/* Pixel formats: the byte order of each pixel in memory. The 15- and 16-bit formats name
 * the order of the fields from the top bit; "PC" ones store the word low byte first. */
enum {
    PIXFMT_LUT8 = 0,    /* one byte, an index into a palette */
    PIXFMT_RGB15 = 1,   /* 0rrrrrgg gggbbbbb, high byte first */
    PIXFMT_BGR15 = 2,   /* 0bbbbbgg gggrrrrr, high byte first */
    PIXFMT_RGB15PC = 3, /* RGB15, low byte first */
    PIXFMT_BGR15PC = 4, /* BGR15, low byte first */
    PIXFMT_RGB16 = 5,   /* rrrrrggg gggbbbbb, high byte first */
    PIXFMT_BGR16 = 6,   /* bbbbbggg gggrrrrr, high byte first */
    PIXFMT_RGB16PC = 7, /* RGB16, low byte first */
    PIXFMT_BGR16PC = 8, /* BGR16, low byte first */
    PIXFMT_RGB24 = 9,   /* R, G, B */
    PIXFMT_BGR24 = 10,  /* B, G, R */
    PIXFMT_ARGB32 = 11, /* A, R, G, B */
    PIXFMT_BGRA32 = 12, /* B, G, R, A */
    PIXFMT_RGBA32 = 13, /* R, G, B, A */
    PIXFMT_COUNT = 14,
};

/* GetCyberMapAttr attributes. */
#define CYBRMATR_WIDTH  0x80000001u /* pixels per row */
#define CYBRMATR_HEIGHT 0x80000002u /* rows */
#define CYBRMATR_BPPIX  0x80000003u /* bytes per pixel */
#define CYBRMATR_PIXFMT 0x80000004u /* PIXFMT_ number */

/* LockBitMapTagList tags: ti_Data is the address of the cell that receives the value.
 * LBMI_BYTESPERROW fills a ULONG; LBMI_BASEADDRESS an APTR (a whole host word: an
 * address does not fit in 32 bits here). */
#define LBMI_BYTESPERROW 0x84001006u
#define LBMI_BASEADDRESS 0x84001007u

HOSTOS_EXTERN_C_BEGIN

/* The attribute's value; 0 for a NULL bitmap, ~0 for an unknown attribute. */
ULONG GetCyberMapAttr(struct BitMap *bitMap, ULONG attribute);
/* Locks the bitmap for direct access and fills the cells the tags name; returns the lock
 * handle, or NULL when the bitmap cannot be locked (nothing is filled then). A task may
 * lock a bitmap it holds again; other tasks wait until every lock is given back. */
APTR LockBitMapTagList(struct BitMap *bitMap, const struct TagItem *tags);
void UnLockBitMap(APTR handle); /* NULL is ignored */

HOSTOS_EXTERN_C_END

#endif
