/* The shell of curl.library: the library base record of the shared base and of every
 * per-task base, the instance variables that every task's copy has of its own, and the
 * calls by which the frame, the entries and the runtime reach them.
 *
 * Every global of the shell, libcurl, OpenSSL and zlib is an instance variable: code
 * that runs in a task's copy of the object reads and writes that copy's data, so the
 * variables below are the current instance's wherever copy code uses them. */
#ifndef CURL_LIBRARY_H
#define CURL_LIBRARY_H

#include <exec/exec.h>
#include <hostos/hostos.h>
#include <libraries/poolkeep.h>

#define CURL_HIDDEN __attribute__((visibility("hidden")))

/* The base record: the shared base that the loader builds, and the per-task bases that
 * the shared base's LIB_Open makes. */
struct LibBase {
    struct Library LibNode;
    APTR DataSeg;      /* shared: the initial image; per-task: the instance's data base */
    BPTR SegList;
    struct ExecBase *SBase;
    ULONG DataSize;    /* bytes of the initial image */
    struct LibBase *Parent; /* NULL in the shared base */
    union {
        struct MinList ChildList; /* shared base: the per-task bases */
        struct {
            struct MinNode ChildNode; /* per-task base: its node in ChildList */
            struct Task *OwnerTask;
            /* The owner's unique id: a later task whose record lies at the same
             * address is another task. */
            ULONG OwnerID;
        } Child;
    };
};

enum : ULONG {
    /* An instance's data base lies this far into its data copy (the small-data bias). */
    DATA_BASE_BIAS = 0x8000,
};

/* ---- Instance variables: every copy has its own, zero in a fresh one ---- */

/* SysBase is exec's (exec/execbase.h); the object's own definition is the instance's. */
extern CURL_HIDDEN struct Library *DOSBase;
extern CURL_HIDDEN struct Library *PoolkeepBase;
extern CURL_HIDDEN struct AllocatorData OpenerPool;

/* The function in a vector slot of the instance's poolkeep.library, read straight from
 * the slot: one native call per request, nothing looked up. */
template <typename F>
inline F pk_vector(LONG lvo)
{
    return reinterpret_cast<F>(reinterpret_cast<const struct LibVector *>(PoolkeepBase)[lvo / LIB_LVO_STEP].lv_Function);
}
inline struct PoolkeepBase *pk_base(void) { return reinterpret_cast<struct PoolkeepBase *>(PoolkeepBase); }

/* ---- The frame (library.cpp) ---- */

/* The four standard vectors, in the register convention (a6 the base called through). */
IPTR LIB_Open(void);
IPTR LIB_Close(void);
IPTR LIB_Expunge(void);
IPTR LIB_Reserved(void);

/* Runs in the new base's copy: 1 when the instance stands, 0 when it failed (then the
 * caller runs uninitdata). */
extern "C" ULONG initdata(struct LibBase *base);
/* Runs in the base's copy: destructors, the libraries' own clean-up, dos.library, the
 * allocator record and poolkeep.library, in that order. */
extern "C" void uninitdata(struct LibBase *base);

/* The current data base of the calling task: what the entries save, set and restore. */
static inline APTR get_opener_data(void) { return *HostCurrentDataBase(); }
static inline void restore_opener_data(APTR saved) { *HostCurrentDataBase() = saved; }
/* Makes the base's instance current: the entries with the base they were called
 * through, initdata and uninitdata with the base they work on. */
static inline void set_opener_data(const struct LibBase *base) { *HostCurrentDataBase() = base->DataSeg; }
static inline void set_opener_data_of(const struct LibBase *base) { set_opener_data(base); }

/* ---- The runtime of each instance (runtime.cpp) ---- */

/* The libraries' own clean-up at teardown, after the destructors: libcurl's global
 * clean-up, OpenSSL's, and the thread keys the instance still holds. */
void runtime_cleanup(void);
/* OpenSSL is started in every instance without its exit handler; FALSE when it fails. */
BOOL runtime_start_openssl(void);

/* The function table (entries.cpp). */
extern const IPTR CurlLibFuncTable[];

#endif
