/* graphics.library: the RastPort, where drawing calls take their bitmap, layer and pen. */
#ifndef GRAPHICS_RASTPORT_H
#define GRAPHICS_RASTPORT_H

#include <graphics/gfx.h>

struct Layer;

struct RastPort {
    struct Layer *Layer; /* NULL: the whole bitmap is visible, RastPort and bitmap
                            coordinates are the same */
    struct BitMap *BitMap;
    WORD cp_x; /* the pen position, in RastPort coordinates */
    WORD cp_y;
};

HOSTOS_EXTERN_C_BEGIN

/* No layer, no bitmap, the pen at (0, 0). */
void InitRastPort(struct RastPort *rp);
/* Moves the pen. */
void Move(struct RastPort *rp, WORD x, WORD y);

HOSTOS_EXTERN_C_END

#endif
