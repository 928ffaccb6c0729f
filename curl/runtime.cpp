/* The runtime of every instance: what the constructor table sets up for the opening task
 * and the destructors take down again (the descriptor lock, bsdsocket.library and
 * usergroup.library, the task's streams as descriptors 0 to 2 and as the instance's
 * stdin, stdout and stderr, and the list of the instance's streams, which also holds the
 * files libcurl and OpenSSL open), the thread keys that libcurl and OpenSSL create, kept
 * per instance, and the libraries' own start and clean-up.
 *
 * libcurl and OpenSSL write to stdin, stdout and stderr by those names; the definitions
 * here are the object's own, so in every copy they are that instance's streams, over the
 * opening task's own dos streams, whatever the host process has as its standard streams. */
#include <errno.h>
#include <netdb.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/provider.h>
#include <openssl/ui.h>

#include <dos/dos.h>
#include <intuition/intuition.h>
#include <libraries/bsdsocket.h>

#include "ctors.h"
#include "entropy.h"
#include "library.h"

extern "C" {
CURL_HIDDEN FILE *stdin;
CURL_HIDDEN FILE *stdout;
CURL_HIDDEN FILE *stderr;
}

void breakcheck(void);

extern "C" {
FILE *__real_fopen(const char *path, const char *mode);
FILE *__real_fopen64(const char *path, const char *mode);
FILE *__real_fdopen(int descriptor, const char *mode);
int __real_fclose(FILE *file);
}

namespace {

enum : ULONG {
    STREAM_BUFFER_SIZE = 16384,
    STD_DESCRIPTORS = 3,
    /* thread keys one instance can hold: OpenSSL takes about six */
    INSTANCE_KEYS = 64,
};

/* ---- The runtime's state: instance variables ---- */

struct SignalSemaphore DescriptorLock; /* guards the descriptor table and the stream list */
struct Library *SocketBase;
struct Library *UserGroupBase;

enum : ULONG {
    DESCRIPTOR_OPEN = 1 << 0,
    DESCRIPTOR_NO_CLOSE = 1 << 1, /* the task's own stream: never closed here */
};

struct Descriptor {
    BPTR file;
    ULONG flags;
};

struct Descriptor *Descriptors; /* STD_DESCRIPTORS of them, from the instance's allocator */
APTR PreviousConsole;
BOOL ConsoleChanged;

/* A stream of the instance, entered in its stream list: a standard stream over a
 * descriptor, or a file that libcurl or OpenSSL opened themselves. */
struct Stream {
    struct MinNode node;
    FILE *file;
    char *buffer;      /* the standard streams' buffer, NULL for the libraries' files */
    ULONG descriptor;
};

struct MinList StreamList;

/* ---- Requester ---- */

void need_library(const char *name, LONG version)
{
    const struct EasyStruct request = {sizeof(struct EasyStruct), 0, "startup message", "Need version %.10ld of %.32s",
                                       "Abort"};
    EasyRequest(nullptr, &request, nullptr, version, name);
}

/* ---- Constructors and destructors ---- */

int init_descriptor_lock(void)
{
    InitSemaphore(&DescriptorLock);
    NewMinList(&StreamList);
    return 0;
}

/* Opens a library the runtime needs in the opening task (any version); when it will not
 * open, the requester says so. */
BOOL open_needed(const char *name, struct Library **base)
{
    *base = OpenLibrary(name, 0);
    if (*base == nullptr)
        need_library(name, 0);
    return *base != nullptr;
}

int close_needed(struct Library **base)
{
    CloseLibrary(*base);
    *base = nullptr;
    return 0;
}

int open_socket_library(void)
{
    if (!open_needed("bsdsocket.library", &SocketBase))
        return 1;
    struct TagItem tags[] = {
        {SBTC_ERRNOLONGPTR, (IPTR)&errno},
        {SBTC_HERRNOLONGPTR, (IPTR)&h_errno},
        {SBTC_LOGTAGPTR, (IPTR) ""},
        {TAG_DONE, 0},
    };
    if (SocketBaseTagList(SocketBase, tags) != 0) {
        close_needed(&SocketBase);
        return 1;
    }
    return 0;
}

int close_socket_library(void) { return close_needed(&SocketBase); }

int open_usergroup_library(void) { return open_needed("usergroup.library", &UserGroupBase) ? 0 : 1; }

int close_usergroup_library(void) { return close_needed(&UserGroupBase); }

BPTR open_first(const char *name, const char *fallback)
{
    BPTR file = Open(name, MODE_NEWFILE);
    return file != 0 ? file : Open(fallback, MODE_NEWFILE);
}

void set_descriptor(ULONG number, BPTR file, ULONG flags)
{
    Descriptors[number].file = file;
    Descriptors[number].flags = DESCRIPTOR_OPEN | flags;
}

/* Descriptors 0 to 2 are the task's input, output and error streams. Without an output
 * stream the task gets a console window of its own as descriptor 0, and its console;
 * without an error stream descriptor 2 is the console ("*"); a missing descriptor 1
 * shares descriptor 2. */
int init_std_descriptors(void)
{
    Descriptors = static_cast<struct Descriptor *>(calloc(STD_DESCRIPTORS, sizeof(struct Descriptor)));
    if (Descriptors == nullptr)
        return 1;
    const BPTR input = Input(), output = Output(), error = ErrorOutput();
    if (output != 0) {
        set_descriptor(0, input, DESCRIPTOR_NO_CLOSE);
    } else {
        BPTR window = open_first("CON:10/10/320/80/Output/AUTO/CLOSE/WAIT", "NIL:");
        if (window == 0)
            return 1;
        set_descriptor(0, window, 0);
        if (APTR console = ConsoleOf(window)) {
            PreviousConsole = SetConsoleTask(console);
            ConsoleChanged = TRUE;
        }
    }
    if (error != 0) {
        set_descriptor(2, error, DESCRIPTOR_NO_CLOSE);
    } else {
        BPTR console = open_first("*", "NIL:");
        if (console == 0)
            return 1;
        set_descriptor(2, console, 0);
    }
    if (output != 0)
        set_descriptor(1, output, DESCRIPTOR_NO_CLOSE);
    else
        Descriptors[1] = {Descriptors[2].file, DESCRIPTOR_OPEN | DESCRIPTOR_NO_CLOSE};
    return 0;
}

int exit_std_descriptors(void)
{
    if (Descriptors != nullptr) {
        for (ULONG i = 0; i < STD_DESCRIPTORS; ++i)
            if ((Descriptors[i].flags & (DESCRIPTOR_OPEN | DESCRIPTOR_NO_CLOSE)) == DESCRIPTOR_OPEN)
                Close(Descriptors[i].file);
        free(Descriptors);
        Descriptors = nullptr;
    }
    if (ConsoleChanged) {
        SetConsoleTask(PreviousConsole);
        ConsoleChanged = FALSE;
    }
    return 0;
}

ssize_t stream_read(void *cookie, char *buffer, size_t size)
{
    breakcheck();
    const LONG got = Read(Descriptors[static_cast<Stream *>(cookie)->descriptor].file, buffer,
                          size > 0x7FFFFFFF ? 0x7FFFFFFF : (LONG)size);
    return got < 0 ? -1 : got;
}

ssize_t stream_write(void *cookie, const char *buffer, size_t size)
{
    breakcheck();
    const LONG wrote = Write(Descriptors[static_cast<Stream *>(cookie)->descriptor].file, buffer,
                             size > 0x7FFFFFFF ? 0x7FFFFFFF : (LONG)size);
    return wrote < 0 ? -1 : wrote;
}

void enter_stream(Stream *stream)
{
    ObtainSemaphore(&DescriptorLock);
    AddTail(reinterpret_cast<struct List *>(&StreamList), reinterpret_cast<struct Node *>(&stream->node));
    ReleaseSemaphore(&DescriptorLock);
}

FILE *open_stream(ULONG descriptor, const char *mode, int buffering)
{
    auto *stream = static_cast<Stream *>(calloc(1, sizeof(Stream)));
    if (stream == nullptr)
        return nullptr;
    stream->descriptor = descriptor;
    stream->buffer = static_cast<char *>(malloc(STREAM_BUFFER_SIZE));
    const cookie_io_functions_t functions = {stream_read, stream_write, nullptr, nullptr};
    if (stream->buffer != nullptr)
        stream->file = fopencookie(stream, mode, functions);
    if (stream->file == nullptr) {
        free(stream->buffer);
        free(stream);
        return nullptr;
    }
    setvbuf(stream->file, stream->buffer, buffering, STREAM_BUFFER_SIZE);
    enter_stream(stream);
    return stream->file;
}

int init_std_streams(void)
{
    stdin = open_stream(0, "r", _IOFBF);
    stdout = stdin != nullptr ? open_stream(1, "w", _IOLBF) : nullptr;
    stderr = stdout != nullptr ? open_stream(2, "w", _IOLBF) : nullptr;
    return stderr != nullptr ? 0 : 1;
}

/* Closes every stream on the list, flushing it first: the standard ones and whatever
 * file the libraries left open. */
int exit_std_streams(void)
{
    if (StreamList.mlh_Head == nullptr)
        return 0; /* the lock's constructor never ran */
    ObtainSemaphore(&DescriptorLock);
    while (struct Node *node = RemHead(reinterpret_cast<struct List *>(&StreamList))) {
        auto *stream = reinterpret_cast<Stream *>(node);
        __real_fclose(stream->file);
        free(stream->buffer);
        free(stream);
    }
    ReleaseSemaphore(&DescriptorLock);
    stdin = stdout = stderr = nullptr;
    return 0;
}

/* A file that the instance's libraries open joins the stream list, so that the teardown
 * closes what they leave open. */
FILE *track_stream(FILE *file)
{
    if (file == nullptr || StreamList.mlh_Head == nullptr)
        return file;
    auto *stream = static_cast<Stream *>(calloc(1, sizeof(Stream)));
    if (stream == nullptr) {
        __real_fclose(file);
        errno = ENOMEM;
        return nullptr;
    }
    stream->file = file;
    stream->descriptor = ~(ULONG)0;
    enter_stream(stream);
    return file;
}

} // namespace

extern "C" {

FILE *__wrap_fopen(const char *path, const char *mode) { return track_stream(__real_fopen(path, mode)); }
FILE *__wrap_fopen64(const char *path, const char *mode) { return track_stream(__real_fopen64(path, mode)); }
FILE *__wrap_fdopen(int descriptor, const char *mode) { return track_stream(__real_fdopen(descriptor, mode)); }

int __wrap_fclose(FILE *file)
{
    Stream *found = nullptr;
    if (StreamList.mlh_Head != nullptr) {
        ObtainSemaphore(&DescriptorLock);
        for (auto *node = StreamList.mlh_Head; node->mln_Succ != nullptr && found == nullptr; node = node->mln_Succ)
            if (reinterpret_cast<Stream *>(node)->file == file)
                found = reinterpret_cast<Stream *>(node);
        if (found != nullptr)
            Remove(reinterpret_cast<struct Node *>(&found->node));
        ReleaseSemaphore(&DescriptorLock);
    }
    const int result = __real_fclose(file);
    if (found != nullptr) {
        free(found->buffer);
        free(found);
    }
    return result;
}

} // extern "C"

/* ---- The table and the lists ---- */

struct CtdtEntry CtdtTable[] = {
    {CTDT_MARKER, -1},
    {(IPTR)init_std_streams, 118},
    {(IPTR)exit_std_streams, -109},
    {(IPTR)init_std_descriptors, 98},
    {(IPTR)exit_std_descriptors, -99},
    {(IPTR)init_descriptor_lock, 58},
    {(IPTR)open_socket_library, 68},
    {(IPTR)close_socket_library, -69},
    {(IPTR)open_usergroup_library, 68},
    {(IPTR)close_usergroup_library, -69},
};
const ULONG CtdtTableCount = sizeof CtdtTable / sizeof CtdtTable[0];
const IPTR CtorsList[] = {CTDT_MARKER};
const ULONG CtorsListCount = 1;
const IPTR DtorsList[] = {CTDT_MARKER};
const ULONG DtorsListCount = 1;

/* ---- Thread keys, kept per instance ----
 *
 * The host has 1024 keys for the whole process and a key's destructor would outlive the
 * copy whose code it names; so the instance's keys are slots of one host key of its own,
 * whose value in each thread is that thread's slot array. The host key goes at teardown,
 * and with it every destructor that the instance left behind. */

extern "C" {
int __real_pthread_key_create(pthread_key_t *key, void (*destructor)(void *));
int __real_pthread_key_delete(pthread_key_t key);
void *__real_pthread_getspecific(pthread_key_t key);
int __real_pthread_setspecific(pthread_key_t key, const void *value);
}

namespace {

struct KeySlot {
    BOOL used;
    void (*destructor)(void *);
};

pthread_key_t InstanceKey;
BOOL InstanceKeyMade;
struct KeySlot KeySlots[INSTANCE_KEYS];

/* The host key's destructor: a thread ends while the instance still exists. */
void end_thread_slots(void *values)
{
    auto *slots = static_cast<void **>(values);
    for (int round = 0; round < PTHREAD_DESTRUCTOR_ITERATIONS; ++round) {
        bool called = false;
        for (ULONG i = 0; i < INSTANCE_KEYS; ++i)
            if (slots[i] != nullptr && KeySlots[i].used && KeySlots[i].destructor != nullptr) {
                void *value = slots[i];
                slots[i] = nullptr;
                KeySlots[i].destructor(value);
                called = true;
            }
        if (!called)
            break;
    }
    free(slots);
}

void **thread_slots(bool make)
{
    if (!InstanceKeyMade)
        return nullptr;
    auto *slots = static_cast<void **>(__real_pthread_getspecific(InstanceKey));
    if (slots == nullptr && make) {
        slots = static_cast<void **>(calloc(INSTANCE_KEYS, sizeof(void *)));
        if (slots != nullptr && __real_pthread_setspecific(InstanceKey, slots) != 0) {
            free(slots);
            slots = nullptr;
        }
    }
    return slots;
}

} // namespace

extern "C" {

CURL_HIDDEN int __wrap_pthread_key_create(pthread_key_t *key, void (*destructor)(void *))
{
    if (!InstanceKeyMade) {
        if (__real_pthread_key_create(&InstanceKey, end_thread_slots) != 0)
            return EAGAIN;
        InstanceKeyMade = TRUE;
    }
    for (ULONG i = 0; i < INSTANCE_KEYS; ++i)
        if (!KeySlots[i].used) {
            KeySlots[i] = {TRUE, destructor};
            *key = (pthread_key_t)i;
            return 0;
        }
    return EAGAIN;
}

/* Only the calling thread's value can be cleared here; other threads' values of a
 * deleted key are never handed to its destructor, as with the host's keys. */
CURL_HIDDEN int __wrap_pthread_key_delete(pthread_key_t key)
{
    if (key >= INSTANCE_KEYS || !KeySlots[key].used)
        return EINVAL;
    KeySlots[key] = {FALSE, nullptr};
    if (void **slots = thread_slots(false))
        slots[key] = nullptr;
    return 0;
}

CURL_HIDDEN void *__wrap_pthread_getspecific(pthread_key_t key)
{
    void **slots = key < INSTANCE_KEYS ? thread_slots(false) : nullptr;
    return slots != nullptr ? slots[key] : nullptr;
}

CURL_HIDDEN int __wrap_pthread_setspecific(pthread_key_t key, const void *value)
{
    if (key >= INSTANCE_KEYS || !KeySlots[key].used)
        return EINVAL;
    void **slots = thread_slots(value != nullptr);
    if (slots != nullptr)
        slots[key] = const_cast<void *>(value);
    return slots != nullptr || value == nullptr ? 0 : ENOMEM;
}

} // extern "C"

/* ---- What the instance's OpenSSL sees of the host ----
 *
 * OpenSSL's settings from the process environment (OPENSSL_CONF, OPENSSL_CONF_INCLUDE,
 * OPENSSL_MODULES, OPENSSL_ENGINES, SSL_CERT_FILE, the capability override
 * OPENSSL_ia32cap ...) are the host's, shared by every task: an instance reads none of
 * them. OpenSSL asks for most through secure_getenv, which nothing else in the object
 * calls; the capability override goes through getenv (read by the start-up code of the
 * shared load, whose figures every copy inherits), which libcurl reads its own variables
 * with, so only OpenSSL's names are hidden there. Host modules (providers,
 * engines) would run their own allocations outside the task's record and be mapped while
 * task switching is off: the instance loads none. */

extern "C" {
char *__real_getenv(const char *name);

char *__wrap_secure_getenv(const char *) { return nullptr; }

char *__wrap_getenv(const char *name)
{
    return strncmp(name, "OPENSSL_", 8) == 0 ? nullptr : __real_getenv(name);
}

void *__wrap_dlopen(const char *, int) { return nullptr; }
} // extern "C"

/* The provider of OpenSSL's seed source in this instance (entropy.cpp). */
static OSSL_PROVIDER *EntropySource;

/* The instance's OpenSSL runs on its built-in defaults: no configuration file is read,
 * the host's built-in openssl.cnf included. Refusing the configuration here, before
 * anything else in the instance has started OpenSSL, settles it for the instance's
 * life: libcurl's own start asks for the configuration to be loaded and is then told it
 * was. Nor does it ever prompt: its default way of asking for a passphrase (an encrypted
 * CURLOPT_SSLKEY without CURLOPT_KEYPASSWD) opens the process's terminal and takes over
 * every signal's disposition while it reads, so such a key simply fails to load. */
BOOL runtime_start_openssl(void)
{
    if (OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1)
        return FALSE;
    UI_set_default_method(UI_null());
    /* Short of memory, OpenSSL's start can succeed while its default context's set-up
     * failed; that context must never be used. */
    if (OSSL_LIB_CTX_get0_global_default() == nullptr)
        return FALSE;
    EntropySource = shell::install_entropy_source(nullptr);
    return EntropySource != nullptr;
}

void runtime_cleanup(void)
{
    curl_global_cleanup();
    if (EntropySource != nullptr) {
        OSSL_PROVIDER_unload(EntropySource);
        EntropySource = nullptr;
    }
    OPENSSL_cleanup();
    if (InstanceKeyMade) {
        free(thread_slots(false));
        __real_pthread_key_delete(InstanceKey);
        InstanceKeyMade = FALSE;
    }
}
