/* Drawing text into RastPorts: the coverage mask, the clip-rectangle hook and the pixel
 * writers of the six chunky formats (see render.h). */
#include "render.h"

#include <string.h>

#include <cybergraphx/cybergraphics.h>

namespace {

/* The 16-bit value of the RGB16 formats: five bits of red, six of green, five of blue. */
UWORD Rgb16Value(ULONG color)
{
    return (UWORD)(((color >> 8) & 0xF800) | ((color >> 5) & 0x07E0) | ((color >> 3) & 0x001F));
}

/* Stores the pixel wherever the mask has ink: `columns` pixels a row, `rows` rows. Eight
 * mask bytes are looked at together, so the empty stretches between glyphs cost one test
 * per eight pixels. */
template <size_t BytesPerPixel>
void StoreInk(UBYTE *destination, size_t rowStride, const UBYTE *mask, size_t maskModulo, LONG columns, LONG rows,
              const UBYTE *pixel)
{
    for (LONG y = 0; y < rows; ++y, destination += rowStride, mask += maskModulo) {
        LONG x = 0;
        for (; x + 8 <= columns; x += 8) {
            UQUAD eight;
            memcpy(&eight, mask + x, sizeof eight);
            if (eight == 0)
                continue;
            for (LONG k = x; k < x + 8; ++k)
                if (mask[k] != 0)
                    memcpy(destination + (size_t)k * BytesPerPixel, pixel, BytesPerPixel);
        }
        for (; x < columns; ++x)
            if (mask[x] != 0)
                memcpy(destination + (size_t)x * BytesPerPixel, pixel, BytesPerPixel);
    }
}

} // namespace

void ExpandMonoBitmap(const struct CoverageMask *mask, LONG column, LONG row, const UBYTE *bitmap, LONG width,
                      LONG rows, LONG pitch)
{
    if (bitmap == nullptr || width <= 0 || rows <= 0 || pitch == 0)
        return;
    QUAD stride = pitch < 0 ? -(QUAD)pitch : pitch;
    if (width > stride * 8)
        width = (LONG)(stride * 8); /* a row holds no more pixels than its bytes have bits */
    /* The part of the bitmap that lies inside the mask. */
    QUAD firstColumn = column < 0 ? -(QUAD)column : 0, endColumn = width;
    if ((QUAD)column + endColumn > mask->width)
        endColumn = (QUAD)mask->width - column;
    QUAD firstRow = row < 0 ? -(QUAD)row : 0, endRow = rows;
    if ((QUAD)row + endRow > mask->height)
        endRow = (QUAD)mask->height - row;

    for (QUAD r = firstRow; r < endRow; ++r) {
        const UBYTE *source = bitmap + (pitch > 0 ? r : rows - 1 - r) * stride;
        UBYTE *target = mask->bytes + (size_t)(row + r) * (size_t)mask->modulo + (size_t)(column + firstColumn);
        for (QUAD j = firstColumn; j < endColumn;) {
            UBYTE bits = source[j >> 3];
            if (bits == 0) {
                target += ((j | 7) + 1) - j;
                j = (j | 7) + 1;
                continue;
            }
            if (bits & (0x80 >> (j & 7)))
                *target = 255;
            ++target;
            ++j;
        }
    }
}

ULONG PixelBytesForColor(ULONG pixelFormat, ULONG color, UBYTE bytes[4])
{
    UBYTE a = (UBYTE)(color >> 24), r = (UBYTE)(color >> 16), g = (UBYTE)(color >> 8), b = (UBYTE)color;
    UWORD v = Rgb16Value(color);
    switch (pixelFormat) {
    case PIXFMT_RGB16:
        bytes[0] = (UBYTE)(v >> 8), bytes[1] = (UBYTE)v;
        return 2;
    case PIXFMT_RGB16PC:
        bytes[0] = (UBYTE)v, bytes[1] = (UBYTE)(v >> 8);
        return 2;
    case PIXFMT_RGB24:
        bytes[0] = r, bytes[1] = g, bytes[2] = b;
        return 3;
    case PIXFMT_BGR24:
        bytes[0] = b, bytes[1] = g, bytes[2] = r;
        return 3;
    case PIXFMT_ARGB32:
        bytes[0] = a, bytes[1] = r, bytes[2] = g, bytes[3] = b;
        return 4;
    case PIXFMT_BGRA32:
        bytes[0] = b, bytes[1] = g, bytes[2] = r, bytes[3] = a;
        return 4;
    default:
        return 0;
    }
}

LONG WriteMaskedPixels(struct RastPort *rastPort, const struct CoverageMask *mask, const struct Rectangle *bounds,
                       LONG offsetX, LONG offsetY, ULONG pixelFormat, ULONG color)
{
    UBYTE pixel[4];
    ULONG bytesPerPixel = PixelBytesForColor(pixelFormat, color, pixel);
    if (bytesPerPixel == 0)
        return 0;

    ULONG bytesPerRow = 0;
    APTR baseAddress = nullptr;
    const struct TagItem tags[] = {
        {LBMI_BYTESPERROW, (IPTR)&bytesPerRow},
        {LBMI_BASEADDRESS, (IPTR)&baseAddress},
        {TAG_DONE, 0},
    };
    APTR handle = LockBitMapTagList(rastPort->BitMap, tags);
    if (handle == nullptr)
        return 0;
    size_t rowStride = bytesPerPixel == 3 ? bytesPerRow : bytesPerRow / bytesPerPixel * bytesPerPixel;

    /* The mask position of the bounds' first pixel, with the pen read again; then the
     * bounds cut down to what the mask covers. */
    QUAD minX = bounds->MinX, minY = bounds->MinY, maxX = bounds->MaxX, maxY = bounds->MaxY;
    QUAD maskColumn = (QUAD)offsetX - rastPort->cp_x + mask->left;
    QUAD maskRow = (QUAD)offsetY - rastPort->cp_y + mask->above;
    if (maskColumn < 0)
        minX -= maskColumn, maskColumn = 0;
    if (maskRow < 0)
        minY -= maskRow, maskRow = 0;
    if (maxX - minX + 1 > mask->width - maskColumn)
        maxX = minX + mask->width - maskColumn - 1;
    if (maxY - minY + 1 > mask->height - maskRow)
        maxY = minY + mask->height - maskRow - 1;

    if (minX <= maxX && minY <= maxY) {
        UBYTE *destination =
            static_cast<UBYTE *>(baseAddress) + (size_t)minY * rowStride + (size_t)minX * bytesPerPixel;
        const UBYTE *source = mask->bytes + (size_t)maskRow * (size_t)mask->modulo + (size_t)maskColumn;
        LONG columns = (LONG)(maxX - minX + 1), rows = (LONG)(maxY - minY + 1);
        switch (bytesPerPixel) {
        case 2:
            StoreInk<2>(destination, rowStride, source, (size_t)mask->modulo, columns, rows, pixel);
            break;
        case 3:
            StoreInk<3>(destination, rowStride, source, (size_t)mask->modulo, columns, rows, pixel);
            break;
        default:
            StoreInk<4>(destination, rowStride, source, (size_t)mask->modulo, columns, rows, pixel);
            break;
        }
    }
    UnLockBitMap(handle);
    return 1;
}
