/* FreeType's system layer for glyphora2.library: FreeType's memory comes from the global
 * pool and its font files are read through dos.library, one positioned read at a time.
 * FreeType calls the three functions below by name (FT_Init_FreeType, FT_Done_FreeType
 * and every face opened from a path); the engine never calls them itself. */
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYSTEM_H

#include <dos/dos.h>

#include <atomic>

#include "ftsystem.h"
#include "pool.h"

/* FreeType's own declarations of these live in its internal headers. */
extern "C" {
FT_Memory FT_New_Memory(void);
void FT_Done_Memory(FT_Memory memory);
FT_Error FT_Stream_Open(FT_Stream stream, const char *filepathname);
}

namespace {

/* Relaxed: FreeType runs under the database lock, and a reader only compares counts. */
std::atomic<ULONG> allocationsRefused{0};

/* The pool counts sizes in 32 bits; FreeType never asks for more, but a size that does
 * not fit is refused rather than cut short. */
bool PoolSizeFits(long size) { return size > 0 && size <= 0x7FFFFFFF; }

void *Refused()
{
    allocationsRefused.fetch_add(1, std::memory_order_relaxed);
    return NULL;
}

void *PoolAllocCallback(FT_Memory, long size)
{
    void *block = PoolSizeFits(size) ? PoolAllocVec((ULONG)size) : NULL;
    return block != NULL ? block : Refused();
}

void PoolFreeCallback(FT_Memory, void *block)
{
    if (block != NULL)
        PoolFreeVec(block);
}

/* Allocate, copy, free: each pool call takes the pool lock on its own and the copy runs
 * outside it. On failure the old block stays as it was. */
void *PoolReallocCallback(FT_Memory, long currentSize, long newSize, void *block)
{
    void *moved = PoolSizeFits(newSize) ? PoolAllocVec((ULONG)newSize) : NULL;
    if (moved == NULL)
        return Refused();
    if (block != NULL) {
        long keep = currentSize < newSize ? currentSize : newSize;
        if (keep > 0)
            CopyMem(block, moved, (ULONG)keep);
        PoolFreeVec(block);
    }
    return moved;
}

/* A read of count bytes at offset, or with count 0 only the move there, which FreeType
 * takes as failed when the result is not 0. dos refuses a position past the end of the
 * file and stays where it was, so bytes are read only after the move succeeded. */
unsigned long DosStreamRead(FT_Stream stream, unsigned long offset, unsigned char *buffer, unsigned long count)
{
    const BPTR file = (BPTR)stream->descriptor.pointer;
    const bool positioned = offset <= 0x7FFFFFFF && Seek(file, (LONG)offset, OFFSET_BEGINNING) != -1;
    if (count == 0)
        return positioned ? 0 : 1;
    if (!positioned)
        return 0;
    const LONG got = FRead(file, buffer, 1, count < 0x7FFFFFFF ? (ULONG)count : 0x7FFFFFFF);
    return got > 0 ? (unsigned long)got : 0;
}

void DosStreamClose(FT_Stream stream)
{
    Close((BPTR)stream->descriptor.pointer);
    stream->base = NULL;
    stream->descriptor.pointer = NULL;
    stream->size = 0;
}

} // namespace

ULONG FreeTypeAllocationsRefused(void) { return allocationsRefused.load(std::memory_order_relaxed); }

extern "C" {

FT_Memory FT_New_Memory(void)
{
    auto *memory = static_cast<FT_Memory>(PoolAllocVec(sizeof(struct FT_MemoryRec_)));
    if (memory == NULL)
        return NULL;
    memory->user = NULL;
    memory->alloc = PoolAllocCallback;
    memory->free = PoolFreeCallback;
    memory->realloc = PoolReallocCallback;
    return memory;
}

void FT_Done_Memory(FT_Memory memory) { PoolFreeVec(memory); }

FT_Error FT_Stream_Open(FT_Stream stream, const char *filepathname)
{
    if (stream == NULL)
        return FT_Err_Invalid_Stream_Handle;
    BPTR file = Open(filepathname, MODE_OLDFILE);
    if (file == 0)
        return FT_Err_Cannot_Open_Resource;
    auto *info = static_cast<struct FileInfoBlock *>(AllocDosObject(DOS_FIB, NULL));
    if (info == NULL || !ExamineFH(file, info)) {
        FreeDosObject(DOS_FIB, info);
        Close(file);
        return FT_Err_Cannot_Open_Resource;
    }
    stream->size = (unsigned long)info->fib_Size;
    stream->pos = 0;
    stream->descriptor.pointer = (void *)file;
    stream->pathname.pointer = (void *)filepathname;
    stream->read = DosStreamRead;
    stream->close = DosStreamClose;
    FreeDosObject(DOS_FIB, info);
    return FT_Err_Ok;
}

} // extern "C"
