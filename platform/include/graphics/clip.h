/* layers.library: layers over a bitmap, their visible parts, and the walk over them. */
#ifndef GRAPHICS_CLIP_H
#define GRAPHICS_CLIP_H

#include <graphics/rastport.h>
#include <utility/hooks.h>

/* One visible part of a layer, in bitmap coordinates. */
struct ClipRect {
    struct ClipRect *Next;
    struct Rectangle bounds;
};

struct Layer_Info;

/* A layer: a rectangle of a bitmap with a RastPort of its own, whose coordinates start at
 * the layer's top-left corner. Layers in front hide the parts of those behind that they
 * cover; ClipRect lists the parts left visible (none when the layer is wholly hidden). */
struct Layer {
    struct Layer *front;       /* the next layer towards the viewer, or NULL */
    struct Layer *back;        /* the next layer away from the viewer, or NULL */
    struct ClipRect *ClipRect; /* the visible parts */
    struct RastPort *rp;       /* the layer's RastPort */
    struct Rectangle bounds;   /* the layer's place in the bitmap */
    struct Layer_Info *LayerInfo;
};

/* The layers of one bitmap, front to back. */
struct Layer_Info {
    struct Layer *top_layer; /* the frontmost layer, or NULL */
    struct BitMap *BitMap;
};

/* What DoHookClipRects hands the hook (a0 = hook, a2 = the RastPort, a1 = this message)
 * for each visible part of the rectangle. */
struct ClipRectHookMessage {
    struct Layer *Layer;     /* NULL for a RastPort without layer */
    struct Rectangle Bounds; /* the part, in bitmap coordinates */
    LONG OffsetX;            /* the RastPort coordinates of (Bounds.MinX, Bounds.MinY) */
    LONG OffsetY;
};

HOSTOS_EXTERN_C_BEGIN

/* Calls the hook (through CallHookPkt, so an EmulLibEntry entry is entered through the
 * gate) once for every visible part of rect, given in RastPort coordinates (NULL: the
 * whole RastPort), with the layers' lock held, so that no layer changes meanwhile.
 * A RastPort without layer gets one call with the rectangle clipped to its bitmap. A
 * part that lies outside the bitmap is never handed out, and an empty one gives no call. */
void DoHookClipRects(struct Hook *hook, struct RastPort *rport, const struct Rectangle *rect);

HOSTOS_EXTERN_C_END

#endif
