/* The global memory pool of glyphora2.library: one exec pool, guarded by one semaphore,
 * from which every object, list node, name, table and FreeType block of the library is
 * allocated. Blocks are not cleared: every constructor sets all of its fields.
 *
 * The pool lock is the innermost lock of the library: it is held for exactly one exec
 * pool call and never across any other call. */
#ifndef GLYPHORA_POOL_H
#define GLYPHORA_POOL_H

#include <stddef.h>

#include <exec/exec.h>
#include <exec/semaphores.h>

enum : ULONG {
    GLOBAL_POOL_REQUIREMENTS = 0,     /* any memory, not cleared */
    GLOBAL_POOL_PUDDLE_SIZE = 0x8000, /* serves the many small records in one puddle each */
    GLOBAL_POOL_THRESHOLD = 0x8000,   /* larger requests get blocks of their own */
};

struct GlobalPoolRecord {
    APTR pool;                   /* NULL before set-up, after tear-down, when CreatePool failed */
    struct SignalSemaphore lock; /* held exclusively around every call on pool */
};

extern struct GlobalPoolRecord GlobalPool;

/* TRUE creates the pool and its lock (a pool that already exists is kept, never
 * replaced); FALSE deletes the pool with every block still in it. */
void GlobalPoolSetup(BOOL initialise);
void InitGlobalPool(void);
void FreeGlobalPool(void);

/* NULL without a pool or when the pool cannot grow. */
APTR PoolAlloc(ULONG size);
void PoolFree(APTR block, ULONG size); /* the size that was allocated */
APTR PoolAllocVec(ULONG size);         /* the pool remembers the size */
void PoolFreeVec(APTR block);

/* The allocation and deallocation operators of the library's classes. */
void *PoolObjectNew(size_t size) noexcept;
void PoolObjectDelete(void *object, size_t size) noexcept;

/* Base of every class whose objects live in the global pool. new gives NULL when the
 * pool has no room, and then runs no constructor. With a virtual destructor, delete
 * through a base pointer frees the size of the object's own class, since the deleting
 * destructor of each class passes its own size. */
struct PooledObject {
    static void *operator new(size_t size) noexcept { return PoolObjectNew(size); }
    static void operator delete(void *object, size_t size) noexcept { PoolObjectDelete(object, size); }
};

#endif
