/* The function table of curl.library and its 43 native entries.
 *
 * The table holds the four standard vectors, then the entries at LVO -30 to -282 in the
 * order that include/libraries/curl.h lists once for programs and for this file. Every
 * entry makes the instance of the base it was called through current for the length of
 * the call, callbacks into the program included, and then restores whatever the caller
 * had current: 38 are wrappers (LIB_curl_easy_perform and so on) around the libcurl
 * function; the five with variable arguments are libcurl's own functions behind entry and
 * exit code (variadic_entries.S) that leaves every argument where the caller put it.
 *
 * "The base it was called through" is this copy's own: each per-task base's vectors lead
 * into its own copy of the code, whose TaskBase is that base. */
/* The table names every entry, the deprecated ones among them. */
#define CURL_DISABLE_DEPRECATION
#include <stdlib.h>

#include <libraries/curl.h>

#include "entries.h"
#include "library.h"

CURL_HIDDEN struct LibBase *TaskBase;

namespace {

enum : ULONG {
    /* Entries of the five nest only through callbacks that call them again. */
    kEntryNesting = 64,
};

/* What the entry code of the five keeps while their function runs. An instance serves
 * the one task that opened it, so its entries nest on that task's thread alone. */
struct EntryFrame {
    void *returnAddress;
    APTR savedDataBase;
};
EntryFrame entryFrames[kEntryNesting];
ULONG entryDepth;

/* Steps of every wrapper: save the caller's data base, make this instance's current,
 * and restore the saved one on the way out, whatever the call returned. The calling
 * thread's cell is looked up once: each lookup is a call into the platform. */
class CurrentInstance {
  public:
    CurrentInstance() : cell_(HostCurrentDataBase()), saved_(*cell_) { *cell_ = TaskBase->DataSeg; }
    ~CurrentInstance() { *cell_ = saved_; }
    CurrentInstance(const CurrentInstance &) = delete;
    CurrentInstance &operator=(const CurrentInstance &) = delete;

  private:
    APTR *cell_;
    APTR saved_;
};

template <auto Function>
struct Wrapper;

template <typename Result, typename... Args, Result (*Function)(Args...)>
struct Wrapper<Function> {
    static Result call(Args... args)
    {
        const CurrentInstance current;
        return Function(args...);
    }
};

} // namespace

extern "C" {

CURL_HIDDEN void entry_enter(void *returnAddress)
{
    if (entryDepth == kEntryNesting) {
        NewRawDoFmt("curl.library: entries nested more than %lu deep\n", RAWFMTFUNC_SERIAL, nullptr,
                    (ULONG)kEntryNesting);
        abort();
    }
    APTR *cell = HostCurrentDataBase();
    entryFrames[entryDepth++] = {returnAddress, *cell};
    *cell = TaskBase->DataSeg;
}

CURL_HIDDEN void *entry_leave(void)
{
    const EntryFrame &frame = entryFrames[--entryDepth];
    restore_opener_data(frame.savedDataBase);
    return frame.returnAddress;
}

} // extern "C"

/* The 38 wrappers, each with its libcurl function's own type. */
#define LIB_WRAPPER(name, lvo) constexpr auto LIB_##name = &Wrapper<&::name>::call;
#define NO_WRAPPER(name, lvo)
CURL_LIBRARY_ENTRIES(LIB_WRAPPER, NO_WRAPPER)

#define WRAPPER_SLOT(name, lvo) (IPTR)LIB_##name,
#define VARIADIC_SLOT(name, lvo) (IPTR)name##_entry,

const IPTR CurlLibFuncTable[] = {
    FUNCARRAY_BEGIN,
    FUNCARRAY_32BIT_68K,
    (IPTR)LIB_Open,
    (IPTR)LIB_Close,
    (IPTR)LIB_Expunge,
    (IPTR)LIB_Reserved,
    FUNCARRAY_GROUP_END,
    FUNCARRAY_32BIT_NATIVE,
    CURL_LIBRARY_ENTRIES(WRAPPER_SLOT, VARIADIC_SLOT)
    FUNCARRAY_GROUP_END,
    FUNCARRAY_END,
};

namespace {

/* The list's LVOs must run from -30 down in steps of 6, so that its order is the table's. */
#define ENTRY_LVO(name, lvo) lvo,
constexpr LONG kEntryLvos[] = {CURL_LIBRARY_ENTRIES(ENTRY_LVO, ENTRY_LVO)};
constexpr bool LvosRunInTableOrder()
{
    for (size_t i = 0; i < sizeof kEntryLvos / sizeof kEntryLvos[0]; ++i)
        if (kEntryLvos[i] != LIB_USERDEF - LIB_LVO_STEP * (LONG)i)
            return false;
    return true;
}
static_assert(LvosRunInTableOrder(), "the entries' LVOs follow the table order");
static_assert(sizeof kEntryLvos / sizeof kEntryLvos[0] == CURL_LIBRARY_ENTRY_COUNT, "43 native entries");
static_assert(sizeof CurlLibFuncTable / sizeof CurlLibFuncTable[0] == 6 + 4 + CURL_LIBRARY_ENTRY_COUNT,
              "six markers around 4 standard and 43 native vectors: 53 words");

} // namespace
