/* cybergraphics.library: chunky bitmaps in every pixel format, their attributes, and the
 * lock that hands out their memory for direct drawing. The host's bitmaps are all made
 * here (HostAllocChunkyBitMap); their pixel memory sits between two guard areas, so that
 * a test can tell whether a drawing call wrote outside the bitmap. */
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include <cybergraphx/cybergraphics.h>
#include <hostos/graphics.h>

#include "internal.h"

namespace {

enum : ULONG {
    kMaxSide = 32767, /* pixels per side: RastPort coordinates are 16-bit */
    kGuardBytes = 64, /* before the first and after the last row */
};

enum : UBYTE {
    kGuardByte = 0xA5,
};

/* The host record behind every bitmap; the public BitMap comes first. */
struct ChunkyBitMap {
    // Must stay the first member: Chunky() turns a BitMap pointer into the record by a plain cast,
    // which holds only at offset 0.
    struct BitMap bitMap;
    ULONG width;
    ULONG height;
    ULONG pixelFormat;
    ULONG bytesPerPixel;
    UBYTE *block; /* guard, pixel memory, guard */
    size_t blockSize;
    // Recursive, so a thread may lock the same bitmap again while it holds it; each lock needs its
    // own unlock, made by the same thread.
    std::recursive_mutex access; /* held from LockBitMapTagList to UnLockBitMap */
    // Separate from access, so the counts can be read while another thread has the bitmap locked.
    std::mutex counters;         /* the three below */
    ULONG locksTaken;
    ULONG locksHeld;
    LONG failLockAfter; /* < 0: locks never fail */
};

ChunkyBitMap *Chunky(struct BitMap *bitMap) { return reinterpret_cast<ChunkyBitMap *>(bitMap); }
const ChunkyBitMap *Chunky(const struct BitMap *bitMap) { return reinterpret_cast<const ChunkyBitMap *>(bitMap); }

// The range tests rely on the numeric order of the PIXFMT constants: the 15- and 16-bit formats
// come before the 24-bit ones, and those before the 32-bit ones.
ULONG BytesPerPixel(ULONG pixelFormat)
{
    if (pixelFormat == PIXFMT_LUT8)
        return 1;
    if (pixelFormat <= PIXFMT_BGR16PC)
        return 2;
    if (pixelFormat <= PIXFMT_BGR24)
        return 3;
    return 4;
}

bool GuardIntact(const UBYTE *guard)
{
    for (ULONG i = 0; i < kGuardBytes; ++i)
        if (guard[i] != kGuardByte)
            return false;
    return true;
}

} // namespace

extern "C" {

struct BitMap *HostAllocChunkyBitMap(ULONG width, ULONG height, ULONG pixelFormat, ULONG bytesPerRow)
{
    if (width == 0 || width > kMaxSide || height == 0 || height > kMaxSide || pixelFormat >= PIXFMT_COUNT)
        return nullptr;
    ULONG bytesPerPixel = BytesPerPixel(pixelFormat);
    ULONG packedRow = width * bytesPerPixel;
    if (bytesPerRow == 0)
        bytesPerRow = packedRow;
    // A row must hold a whole number of pixels, except in the 3-byte formats. For 10 pixels of 2
    // bytes, 20 and 22 are accepted, 18 and 21 refused; for 10 pixels of 3 bytes, 31 is accepted.
    if (bytesPerRow < packedRow || (bytesPerPixel != 3 && bytesPerRow % bytesPerPixel != 0))
        return nullptr;

    auto *chunky = new (std::nothrow) ChunkyBitMap;
    if (chunky == nullptr)
        return nullptr;
    // Widened before multiplying, as a caller's own row length can push the product past 32 bits:
    // 200000 bytes by 32767 rows is 6553400000.
    size_t pixelBytes = (size_t)bytesPerRow * height;
    // For 10 x 2 pixels of 4 bytes in packed rows this is 64 + 80 + 64 = 208, with the pixels at
    // offset 64 and the rear guard at 144.
    chunky->blockSize = kGuardBytes + pixelBytes + kGuardBytes;
    chunky->block = static_cast<UBYTE *>(malloc(chunky->blockSize));
    if (chunky->block == nullptr) {
        delete chunky;
        return nullptr;
    }
    memset(chunky->block, kGuardByte, kGuardBytes);
    memset(chunky->block + kGuardBytes, 0, pixelBytes);
    memset(chunky->block + kGuardBytes + pixelBytes, kGuardByte, kGuardBytes);

    struct BitMap &bitMap = chunky->bitMap;
    // Clears the public part only; the record also contains constructed mutexes, which must not be
    // overwritten.
    memset(&bitMap, 0, sizeof bitMap);
    bitMap.BytesPerRow = bytesPerRow;
    bitMap.Rows = height;
    bitMap.Flags = BMF_CHUNKY;
    // The 15-bit formats occupy 2 bytes per pixel, so their depth can't be derived from the byte
    // count.
    bitMap.Depth = (UBYTE)(pixelFormat == PIXFMT_RGB15 || pixelFormat == PIXFMT_BGR15 ||
                                   pixelFormat == PIXFMT_RGB15PC || pixelFormat == PIXFMT_BGR15PC
                               ? 15
                               : bytesPerPixel * 8);
    bitMap.Planes[0] = chunky->block + kGuardBytes;
    chunky->width = width;
    chunky->height = height;
    chunky->pixelFormat = pixelFormat;
    chunky->bytesPerPixel = bytesPerPixel;
    chunky->locksTaken = 0;
    chunky->locksHeld = 0;
    chunky->failLockAfter = -1;
    return &chunky->bitMap;
}

void HostFreeBitMap(struct BitMap *bitMap)
{
    if (bitMap == nullptr)
        return;
    ChunkyBitMap *chunky = Chunky(bitMap);
    // Tested before anything is released, because the holder of a lock still has the address of
    // the pixel memory.
    if (chunky->locksHeld != 0)
        FatalError("HostFreeBitMap: bitmap %p is still locked\n", (void *)bitMap);
    free(chunky->block);
    delete chunky;
}

BOOL HostBitMapGuardsIntact(const struct BitMap *bitMap)
{
    const ChunkyBitMap *chunky = Chunky(bitMap);
    return GuardIntact(chunky->block) && GuardIntact(chunky->block + chunky->blockSize - kGuardBytes);
}

void HostFailBitMapLockAfter(struct BitMap *bitMap, LONG n)
{
    ChunkyBitMap *chunky = Chunky(bitMap);
    std::lock_guard<std::mutex> hold(chunky->counters);
    // With n = 2 the next two locks succeed, the third fails and later ones succeed again; 0 fails
    // the very next one.
    chunky->failLockAfter = n < 0 ? -1 : n;
}

void HostGetBitMapLockCounts(const struct BitMap *bitMap, ULONG *taken, ULONG *held)
{
    auto *chunky = const_cast<ChunkyBitMap *>(Chunky(bitMap));
    std::lock_guard<std::mutex> hold(chunky->counters);
    if (taken != nullptr)
        *taken = chunky->locksTaken;
    if (held != nullptr)
        *held = chunky->locksHeld;
}

ULONG GetCyberMapAttr(struct BitMap *bitMap, ULONG attribute)
{
    if (bitMap == nullptr)
        return 0;
    const ChunkyBitMap *chunky = Chunky(bitMap);
    switch (attribute) {
    case CYBRMATR_WIDTH:
        return chunky->width;
    case CYBRMATR_HEIGHT:
        return chunky->height;
    case CYBRMATR_BPPIX:
        return chunky->bytesPerPixel;
    case CYBRMATR_PIXFMT:
        return chunky->pixelFormat;
    default:
        return ~0u;
    }
}

APTR LockBitMapTagList(struct BitMap *bitMap, const struct TagItem *tags)
{
    if (bitMap == nullptr)
        return nullptr;
    ChunkyBitMap *chunky = Chunky(bitMap);
    {
        std::lock_guard<std::mutex> hold(chunky->counters);
        // The decrement that makes a lock fail leaves -1, which switches the failing off again.
        if (chunky->failLockAfter >= 0 && chunky->failLockAfter-- == 0)
            return nullptr;
    }
    // Waits with counters released. Holding it here would deadlock, since the current holder needs
    // counters in UnLockBitMap before it gives up access.
    chunky->access.lock();
    {
        std::lock_guard<std::mutex> hold(chunky->counters);
        ++chunky->locksTaken;
        ++chunky->locksHeld;
    }
    // NextTagItem wants a non-const cursor; it moves this local pointer along the list.
    struct TagItem *state = const_cast<struct TagItem *>(tags);
    while (struct TagItem *tag = NextTagItem(&state)) {
        switch (tag->ti_Tag) {
        case LBMI_BYTESPERROW:
            *reinterpret_cast<ULONG *>(tag->ti_Data) = chunky->bitMap.BytesPerRow;
            break;
        case LBMI_BASEADDRESS:
            *reinterpret_cast<APTR *>(tag->ti_Data) = chunky->bitMap.Planes[0];
            break;
        default:
            break;
        }
    }
    // The handle is the record itself, which UnLockBitMap casts back.
    return chunky;
}

void UnLockBitMap(APTR handle)
{
    if (handle == nullptr)
        return;
    auto *chunky = static_cast<ChunkyBitMap *>(handle);
    {
        std::lock_guard<std::mutex> hold(chunky->counters);
        if (chunky->locksHeld == 0)
            FatalError("UnLockBitMap: bitmap %p is not locked\n", (void *)handle);
        // Lowered while access is still held, so locksHeld never mixes the locks of two threads.
        --chunky->locksHeld;
    }
    chunky->access.unlock();
}

} // extern "C"
