/* The global memory pool: its set-up and tear-down, the four pool calls under the pool
 * lock, and the pooled object operators. */
#include "pool.h"

struct GlobalPoolRecord GlobalPool;

void GlobalPoolSetup(BOOL initialise)
{
    if (initialise) {
        /* A second set-up keeps the pool it has: replacing it would lose every block. */
        if (GlobalPool.pool != NULL)
            return;
        GlobalPool.pool = CreatePool(GLOBAL_POOL_REQUIREMENTS, GLOBAL_POOL_PUDDLE_SIZE, GLOBAL_POOL_THRESHOLD);
        InitSemaphore(&GlobalPool.lock);
    } else if (GlobalPool.pool != NULL) {
        DeletePool(GlobalPool.pool);
        GlobalPool.pool = NULL;
    }
}

/* Named as the module's static constructor and destructor, but registered as neither:
 * the host loader runs a library's static constructors when it loads the file, and the
 * pool's life belongs to the first open and the expunge alone. */
void InitGlobalPool(void) { GlobalPoolSetup(TRUE); }
void FreeGlobalPool(void) { GlobalPoolSetup(FALSE); }

APTR PoolAlloc(ULONG size)
{
    if (GlobalPool.pool == NULL)
        return NULL;
    ObtainSemaphore(&GlobalPool.lock);
    APTR block = AllocPooled(GlobalPool.pool, size);
    ReleaseSemaphore(&GlobalPool.lock);
    return block;
}

void PoolFree(APTR block, ULONG size)
{
    ObtainSemaphore(&GlobalPool.lock);
    FreePooled(GlobalPool.pool, block, size);
    ReleaseSemaphore(&GlobalPool.lock);
}

APTR PoolAllocVec(ULONG size)
{
    if (GlobalPool.pool == NULL)
        return NULL;
    ObtainSemaphore(&GlobalPool.lock);
    APTR block = AllocVecPooled(GlobalPool.pool, size);
    ReleaseSemaphore(&GlobalPool.lock);
    return block;
}

void PoolFreeVec(APTR block)
{
    ObtainSemaphore(&GlobalPool.lock);
    FreeVecPooled(GlobalPool.pool, block);
    ReleaseSemaphore(&GlobalPool.lock);
}

void *PoolObjectNew(size_t size) noexcept
{
    /* Objects are small records; a size beyond 32 bits is no object of this library. */
    if (size > 0xFFFFFFFFu)
        return NULL;
    return PoolAlloc((ULONG)size);
}

void PoolObjectDelete(void *object, size_t size) noexcept
{
    if (object != NULL)
        PoolFree(object, (ULONG)size);
}
