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

#include <type_traits>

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

/* ---- Calls through the shared base ----
 *
 * The shared base's vectors lead into the shared load, which is no instance: its
 * TaskBase stays NULL. Such a call is refused with a line on the debug channel and the
 * failure that a caller of the libcurl function looks for; nothing of libcurl runs. */

/* What the text functions give instead of their text: they never return NULL. */
constexpr char kRefusedText[] = "curl.library: called through the shared base";
constexpr const char *kNoProtocols[] = {nullptr};
/* The first age's fields only: no version number, no features, no protocols. */
constexpr curl_version_info_data kRefusedVersion = [] {
    curl_version_info_data info{};
    info.age = CURLVERSION_FIRST;
    info.version = kRefusedText;
    info.host = "";
    info.protocols = kNoProtocols;
    return info;
}();

template <typename Result>
Result refused_result()
{
    if constexpr (std::is_void_v<Result>)
        return;
    else if constexpr (std::is_pointer_v<Result>)
        return nullptr;
    else if constexpr (std::is_same_v<Result, CURLcode>)
        return CURLE_FAILED_INIT;
    else if constexpr (std::is_same_v<Result, CURLMcode>)
        return CURLM_INTERNAL_ERROR;
    else if constexpr (std::is_same_v<Result, CURLSHcode>)
        return CURLSHE_INVALID;
    else if constexpr (std::is_same_v<Result, CURLFORMcode>)
        return CURL_FORMADD_DISABLED; /* libcurl's own answer when it has no form API */
    else if constexpr (std::is_same_v<Result, time_t>)
        return -1; /* curl_getdate: no date */
    else
        static_assert(!sizeof(Result), "each entry names its refusal");
}

template <typename F>
struct ResultOf;
template <typename Result, typename... Args>
struct ResultOf<Result (*)(Args...)> {
    using type = Result;
};
template <typename Result, typename... Args>
struct ResultOf<Result (*)(Args..., ...)> {
    using type = Result;
};

template <auto Function>
struct Refusal {
    static auto value() { return refused_result<typename ResultOf<decltype(Function)>::type>(); }
};
template <>
struct Refusal<&::curl_formget> {
    static int value() { return CURL_FORMADD_DISABLED; } /* non-zero: nothing was serialised */
};
template <>
struct Refusal<&::curl_strequal> {
    static int value() { return 0; } /* no match */
};
#define REFUSED_TEXT(function, type)                                   \
    template <>                                                        \
    struct Refusal<&::function> {                                      \
        static type value() { return const_cast<type>(kRefusedText); } \
    };
REFUSED_TEXT(curl_version, char *)
REFUSED_TEXT(curl_easy_strerror, const char *)
REFUSED_TEXT(curl_multi_strerror, const char *)
REFUSED_TEXT(curl_share_strerror, const char *)
#undef REFUSED_TEXT
template <>
struct Refusal<&::curl_version_info> {
    static curl_version_info_data *value() { return const_cast<curl_version_info_data *>(&kRefusedVersion); }
};

template <auto Function>
auto refuse(const char *name)
{
    NewRawDoFmt("Something called %s() through curl.library's shared base! The call is refused.\n",
                RAWFMTFUNC_SERIAL, nullptr, name);
    return Refusal<Function>::value();
}

template <auto Function, const char *Name>
struct Wrapper;

template <typename Result, typename... Args, Result (*Function)(Args...), const char *Name>
struct Wrapper<Function, Name> {
    static Result call(Args... args)
    {
        if (TaskBase == nullptr)
            return refuse<Function>(Name);
        const CurrentInstance current;
        return Function(args...);
    }
};

/* Every entry's name, for the refusal's line. */
#define ENTRY_NAME(name, lvo) constexpr char name##_name[] = #name;
CURL_LIBRARY_ENTRIES(ENTRY_NAME, ENTRY_NAME)
#undef ENTRY_NAME

} // namespace

extern "C" {

CURL_HIDDEN int entry_enter(void *returnAddress)
{
    if (TaskBase == nullptr)
        return 0;
    if (entryDepth == kEntryNesting) {
        NewRawDoFmt("curl.library: entries nested more than %lu deep\n", RAWFMTFUNC_SERIAL, nullptr,
                    (ULONG)kEntryNesting);
        abort();
    }
    APTR *cell = HostCurrentDataBase();
    entryFrames[entryDepth++] = {returnAddress, *cell};
    *cell = TaskBase->DataSeg;
    return 1;
}

/* The refusals of the five, reached from their entry code in place of the function. */
#define VARIADIC_REFUSAL(name, lvo) \
    CURL_HIDDEN ResultOf<decltype(&::name)>::type name##_refused(void) { return refuse<&::name>(name##_name); }
#define NO_REFUSAL(name, lvo)
CURL_LIBRARY_ENTRIES(NO_REFUSAL, VARIADIC_REFUSAL)
#undef VARIADIC_REFUSAL
#undef NO_REFUSAL

CURL_HIDDEN void *entry_leave(void)
{
    const EntryFrame &frame = entryFrames[--entryDepth];
    restore_opener_data(frame.savedDataBase);
    return frame.returnAddress;
}

} // extern "C"

/* The 38 wrappers, each with its libcurl function's own type. */
#define LIB_WRAPPER(name, lvo) constexpr auto LIB_##name = &Wrapper<&::name, name##_name>::call;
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
