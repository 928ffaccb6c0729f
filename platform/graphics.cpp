/* graphics.library: the RastPort. Bitmaps are cybergraphics.library's (cybergraphics.cpp),
 * layers layers.library's (layers.cpp). */
#include <graphics/rastport.h>

#include "internal.h"

extern "C" {

void InitRastPort(struct RastPort *rp)
{
    rp->Layer = nullptr;
    rp->BitMap = nullptr;
    rp->cp_x = 0;
    rp->cp_y = 0;
}

void Move(struct RastPort *rp, WORD x, WORD y)
{
    rp->cp_x = x;
    rp->cp_y = y;
}

} // extern "C"
