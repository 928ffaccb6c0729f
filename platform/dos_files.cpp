/* dos.library file streams over host file descriptors, and the consoles.
 *
 * A file handle (BPTR) is the address of a host record. The three standard streams are
 * records of their own, shared by every task; closing one of them does nothing, so a
 * program that closes what Input() gave it does not close the host's descriptor.
 * Console handles ("CON:...", "*", "NIL:") have no descriptor of their own: a console
 * window shows its output on the debug channel, "*" without a console of the task is
 * the host's terminal, "NIL:" is nothing.
 *
 * FRead and FGets read through a buffer of the handle. The descriptor's position is then
 * ahead of the handle's by the bytes still buffered; Seek moves inside the buffer where it
 * can, and Read and Write give the buffer up first, so every call sees the position the
 * program last asked for. A pipe, socket or terminal opened by name cannot be wound back:
 * there Read takes the buffered bytes before the descriptor's, Write leaves them for the
 * next read, and Seek fails without touching them. The standard streams buffer one byte
 * at a time, so a line read from Input() never takes bytes that the host's own readers of
 * the descriptor expect.
 *
 * A file keeps its descriptor's position and the size it last saw, so that a Seek costs
 * no host call inside the buffer and one outside it: the size is asked again only for a
 * target beyond it (or from the end). A file that another program shrinks meanwhile then
 * reads as ended past its new end, as it would right after any successful Seek.
 *
 * dos has no SIGPIPE: a Write to a stream whose reader has gone fails. The host's
 * descriptors 0 to 2 (the standard streams, and the terminal that "*" writes to) may be a
 * pipe or socket whose reader is gone, and the host then raises SIGPIPE, whose default
 * ends the whole process, every task with it. Writes to them hold SIGPIPE off in the
 * writing thread alone, since the dispositions belong to all tasks. A pipe opened by name
 * is opened for reading as well, so it never loses its last reader, and a file's writes
 * cost no more than the host's. */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <utility/utility.h>

#include "internal.h"

namespace {

enum : ULONG {
    kHandleMagic = 0x46484E44u, /* "FHND" */
};

enum : LONG {
    kReadBufferSize = 4096, /* a file's buffer: a few lines of text, a page of a font */
};

/* A console window: opened on first use, shared by every handle on it ("*" of a task
 * whose console it is), gone with the last of them. */
struct ConsoleWindow {
    std::mutex lock;
    std::string title;
    std::string geometry; /* "x/y/width/height" */
    bool opened = false;
    int handles = 1;
};

enum HandleKind { kHostFile, kNil, kConsoleWindow, kTerminal };

struct FileHandle {
    ULONG magic;
    int fd;                  /* kHostFile: the descriptor; kTerminal: the one written to */
    bool standard;           /* one of the shared standard streams: never closed */
    std::string name;        /* the last part of the name it was opened with */
    UBYTE *buffer = nullptr; /* FRead/FGets buffer, made by the first of them */
    LONG bufferPos = 0;      /* buffer[bufferPos, bufferEnd) is read from the file, not taken */
    LONG bufferEnd = 0;
    off_t position = -1;     /* the descriptor's position; -1 for a stream that cannot seek */
    off_t knownSize = -1;    /* the size at the last look, or -1 */
    bool sequential = false; /* opened by name on a descriptor that cannot seek */
    HandleKind kind = kHostFile;
    ConsoleWindow *console = nullptr;
};

FileHandle standardStreams[3] = {
    {kHandleMagic, STDIN_FILENO, true, ""},
    {kHandleMagic, STDOUT_FILENO, true, ""},
    {kHandleMagic, STDERR_FILENO, true, ""},
};

struct RefusedPrefixes {
    std::mutex lock;
    std::vector<std::string> prefixes;
};

Immortal<RefusedPrefixes> refusedPrefixes HOSTOS_EARLY;

RefusedPrefixes &Refusals() { return *refusedPrefixes; }

bool OpenRefused(CONST_STRPTR name)
{
    RefusedPrefixes &refused = Refusals();
    std::lock_guard<std::mutex> hold(refused.lock);
    for (const std::string &prefix : refused.prefixes)
        if (Strnicmp(name, prefix.c_str(), (LONG)prefix.size()) == 0)
            return true;
    return false;
}

bool StartsWith(CONST_STRPTR name, const char *prefix) { return Strnicmp(name, prefix, (LONG)strlen(prefix)) == 0; }

/* "CON:x/y/width/height/title/options": the title is the fifth field. */
ConsoleWindow *NewConsoleWindow(CONST_STRPTR name)
{
    auto *window = new ConsoleWindow;
    std::string spec(name + 4);
    std::vector<std::string> fields;
    for (size_t start = 0;; ) {
        size_t slash = spec.find('/', start);
        fields.push_back(spec.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    for (size_t i = 0; i < 4 && i < fields.size(); ++i)
        window->geometry += (i ? "/" : "") + fields[i];
    if (fields.size() > 4)
        window->title = fields[4];
    return window;
}

void ReleaseConsoleWindow(ConsoleWindow *window)
{
    bool last;
    {
        std::lock_guard<std::mutex> hold(window->lock);
        last = --window->handles == 0;
    }
    if (last)
        delete window;
}

BPTR NewConsoleHandle(HandleKind kind, int fd, ConsoleWindow *console)
{
    auto *handle = new FileHandle{kHandleMagic, fd, false, ""};
    handle->kind = kind;
    handle->console = console;
    SetIoErr(0);
    return (BPTR)handle;
}

/* "*": a handle on the task's console window, or on the host's terminal. */
BPTR OpenTaskConsole(void)
{
    auto *window = static_cast<ConsoleWindow *>(CurrentProcess()->pr_ConsoleTask);
    if (window == nullptr)
        return NewConsoleHandle(kTerminal, STDERR_FILENO, nullptr);
    std::lock_guard<std::mutex> hold(window->lock);
    ++window->handles;
    return NewConsoleHandle(kConsoleWindow, -1, window);
}

LONG WriteConsoleWindow(ConsoleWindow *window, const void *buffer, LONG length)
{
    std::lock_guard<std::mutex> hold(window->lock);
    if (!window->opened) {
        window->opened = true;
        DebugPrintf("Console window \"%s\" opens at %s\n", window->title.c_str(), window->geometry.c_str());
    }
    std::string piece = "Console \"" + window->title + "\": ";
    piece.append(static_cast<const char *>(buffer), (size_t)length);
    DebugChannelWrite(piece.data(), piece.size());
    return length;
}

FileHandle *HandleOf(BPTR file, const char *caller)
{
    auto *handle = reinterpret_cast<FileHandle *>(file);
    if (handle == nullptr || handle->magic != kHandleMagic) {
        DebugPrintf("%s: %p is not a file handle\n", caller, (void *)handle);
        return nullptr;
    }
    return handle;
}

LONG ErrorFromErrno(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case EPIPE: /* the stream's reader has gone */
        return ERROR_OBJECT_NOT_FOUND;
    case ENOMEM:
        return ERROR_NO_FREE_STORE;
    case EACCES:
    case EPERM:
        return ERROR_READ_PROTECTED;
    case EROFS:
        return ERROR_WRITE_PROTECTED;
    case EISDIR:
        return ERROR_OBJECT_WRONG_TYPE;
    case ENOSPC:
        return ERROR_DISK_FULL;
    case ESPIPE:
    case EINVAL:
        return ERROR_SEEK_ERROR;
    default:
        return ERROR_OBJECT_NOT_FOUND;
    }
}

int OpenFlags(LONG accessMode)
{
    switch (accessMode) {
    case MODE_OLDFILE:
        return O_RDWR;
    case MODE_NEWFILE:
        return O_RDWR | O_CREAT | O_TRUNC;
    case MODE_READWRITE:
        return O_RDWR | O_CREAT;
    default:
        return -1;
    }
}

LONG Buffered(const FileHandle *handle) { return handle->bufferEnd - handle->bufferPos; }

/* Puts the descriptor back at the handle's position and empties the buffer; a descriptor
 * that will not move keeps the buffer as it was. */
bool GiveUpBuffer(FileHandle *handle)
{
    LONG unread = Buffered(handle);
    if (unread == 0)
        return true; /* and stores nothing: the standard streams are every task's */
    off_t at = lseek(handle->fd, -(off_t)unread, SEEK_CUR);
    if (at < 0) {
        SetIoErr(ErrorFromErrno(errno));
        handle->position = -1;
        return false;
    }
    handle->bufferPos = handle->bufferEnd = 0;
    handle->position = at;
    return true;
}

/* Moves up to most of the buffered bytes to out; the number moved. */
size_t TakeBuffered(FileHandle *handle, void *out, size_t most)
{
    const size_t take = std::min(most, (size_t)Buffered(handle));
    memcpy(out, handle->buffer + handle->bufferPos, take);
    handle->bufferPos += (LONG)take;
    return take;
}

ssize_t ReadDescriptor(FileHandle *handle, void *buffer, size_t length)
{
    if (handle->kind == kNil || handle->kind == kConsoleWindow)
        return 0; /* nobody types into a console window here */
    const int fd = handle->kind == kTerminal ? STDIN_FILENO : handle->fd;
    ssize_t n;
    do
        n = read(fd, buffer, length);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        SetIoErr(ErrorFromErrno(errno));
    else if (handle->position >= 0)
        handle->position += n;
    return n;
}

/* The file's size now, remembered; -1 (with IoErr) when the host cannot tell. */
off_t LookAtSize(FileHandle *handle)
{
    struct stat info;
    if (fstat(handle->fd, &info) != 0) {
        SetIoErr(ErrorFromErrno(errno));
        return -1;
    }
    handle->knownSize = info.st_size;
    return info.st_size;
}

/* Refills an empty buffer; the number of bytes now buffered (0 at the end, -1 on error). */
LONG FillBuffer(FileHandle *handle)
{
    if (handle->buffer == nullptr)
        handle->buffer = new UBYTE[kReadBufferSize];
    handle->bufferPos = handle->bufferEnd = 0;
    const bool shared = handle->standard || handle->kind == kTerminal;
    ssize_t n = ReadDescriptor(handle, handle->buffer, shared ? 1 : kReadBufferSize);
    if (n > 0)
        handle->bufferEnd = (LONG)n;
    return (LONG)n;
}

/* The descriptor is the host's own 0, 1 or 2, which may be a pipe or socket. */
bool MayRaiseSigpipe(const FileHandle *handle) { return handle->standard || handle->kind == kTerminal; }

/* dos dates count from 1 January 1978, eight years and two leap days after the host's. */
void HostTimeToDateStamp(time_t seconds, long nanoseconds, struct DateStamp *date)
{
    const time_t since1978 = seconds - (time_t)(8 * 365 + 2) * 86400;
    if (since1978 < 0) {
        *date = DateStamp{0, 0, 0};
        return;
    }
    date->ds_Days = (LONG)(since1978 / 86400);
    date->ds_Minute = (LONG)(since1978 % 86400 / 60);
    date->ds_Tick = (LONG)(since1978 % 60 * 50 + nanoseconds / 20000000);
}

std::string LastNamePart(CONST_STRPTR name)
{
    const char *part = name;
    for (const char *c = name; *c != '\0'; c++)
        if (*c == ':' || *c == '/')
            part = c + 1;
    return part;
}

BPTR SwapStream(BPTR Process::*stream, BPTR fh)
{
    struct Process *process = CurrentProcess();
    BPTR old = process->*stream;
    process->*stream = fh;
    return old;
}

} // namespace

BPTR StandardStream(int fd) { return (BPTR)&standardStreams[fd]; }

extern "C" {

BPTR Open(CONST_STRPTR name, LONG accessMode)
{
    if (name != nullptr && OpenRefused(name)) {
        SetIoErr(ERROR_OBJECT_NOT_FOUND);
        return 0;
    }
    if (name != nullptr && StartsWith(name, "NIL:"))
        return NewConsoleHandle(kNil, -1, nullptr);
    if (name != nullptr && StartsWith(name, "CON:"))
        return NewConsoleHandle(kConsoleWindow, -1, NewConsoleWindow(name));
    if (name != nullptr && strcmp(name, "*") == 0)
        return OpenTaskConsole();
    int flags = OpenFlags(accessMode);
    if (flags < 0) {
        SetIoErr(ERROR_OBJECT_WRONG_TYPE);
        return 0;
    }
    std::string path;
    LONG error;
    if (!ResolveAssignedPath(name, (flags & O_CREAT) != 0, &path, &error)) {
        SetIoErr(error);
        return 0;
    }
    /* The path is resolved: O_NOFOLLOW keeps a link put there since from leading out. */
    flags |= O_CLOEXEC | (strchr(name, ':') != nullptr ? O_NOFOLLOW : 0);
    int fd = open(path.c_str(), flags, 0666);
    if (fd < 0 && accessMode == MODE_OLDFILE && (errno == EACCES || errno == EROFS || errno == EISDIR))
        fd = open(path.c_str(), (flags & ~O_RDWR) | O_RDONLY); /* a file we may only read */
    if (fd >= 0) {
        struct stat info;
        if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
            close(fd);
            fd = -1;
            errno = EISDIR;
        }
    }
    if (fd < 0) {
        SetIoErr(ErrorFromErrno(errno));
        return 0;
    }
    auto *handle = new FileHandle{kHandleMagic, fd, false, LastNamePart(name)};
    handle->position = lseek(fd, 0, SEEK_CUR); /* 0, or -1 for a pipe, socket or terminal */
    handle->sequential = handle->position < 0;
    SetIoErr(0);
    return (BPTR)handle;
}

BOOL Close(BPTR file)
{
    if (file == 0)
        return DOSTRUE;
    FileHandle *handle = HandleOf(file, "Close");
    if (handle == nullptr)
        return DOSFALSE;
    if (handle->standard)
        return DOSTRUE;
    if (handle->kind != kHostFile) {
        if (handle->console != nullptr)
            ReleaseConsoleWindow(handle->console);
        handle->magic = 0;
        delete[] handle->buffer;
        delete handle;
        return DOSTRUE;
    }
    int result = close(handle->fd);
    handle->magic = 0;
    delete[] handle->buffer;
    delete handle;
    if (result != 0) {
        SetIoErr(ErrorFromErrno(errno));
        return DOSFALSE;
    }
    return DOSTRUE;
}

/* A stream that cannot seek gives what was read ahead first, and only that, as its own
 * read gives what has come so far: more may not have been sent yet. */
LONG Read(BPTR file, APTR buffer, LONG length)
{
    FileHandle *handle = HandleOf(file, "Read");
    if (handle == nullptr || length < 0)
        return -1;
    if (handle->sequential && Buffered(handle) > 0)
        return (LONG)TakeBuffered(handle, buffer, (size_t)length);
    if (!GiveUpBuffer(handle))
        return -1;
    return (LONG)ReadDescriptor(handle, buffer, (size_t)length);
}

LONG FRead(BPTR file, APTR block, ULONG blockLength, ULONG number)
{
    FileHandle *handle = HandleOf(file, "FRead");
    if (handle == nullptr)
        return 0;
    const size_t wanted = (size_t)blockLength * number;
    auto *out = static_cast<UBYTE *>(block);
    size_t got = 0;
    while (got < wanted) {
        if (Buffered(handle) > 0) {
            got += TakeBuffered(handle, out + got, wanted - got);
        } else if (wanted - got >= (size_t)kReadBufferSize) {
            /* A large request goes straight into the caller's memory. */
            ssize_t n = ReadDescriptor(handle, out + got, std::min(wanted - got, (size_t)0x40000000));
            if (n <= 0)
                break;
            got += (size_t)n;
        } else if (FillBuffer(handle) <= 0) {
            break;
        }
    }
    return blockLength == 0 ? 0 : (LONG)(got / blockLength);
}

STRPTR FGets(BPTR file, STRPTR buffer, ULONG length)
{
    FileHandle *handle = HandleOf(file, "FGets");
    if (handle == nullptr || length < 2)
        return nullptr;
    ULONG got = 0;
    while (got < length - 1) {
        if (Buffered(handle) == 0 && FillBuffer(handle) <= 0)
            break;
        char c = (char)handle->buffer[handle->bufferPos++];
        buffer[got++] = c;
        if (c == '\n')
            break;
    }
    buffer[got] = '\0';
    return got > 0 ? buffer : nullptr;
}

BOOL ExamineFH(BPTR file, struct FileInfoBlock *fib)
{
    FileHandle *handle = HandleOf(file, "ExamineFH");
    if (handle == nullptr || fib == nullptr)
        return DOSFALSE;
    if (handle->kind != kHostFile) {
        SetIoErr(ERROR_OBJECT_WRONG_TYPE);
        return DOSFALSE;
    }
    struct stat info;
    if (fstat(handle->fd, &info) != 0) {
        SetIoErr(ErrorFromErrno(errno));
        return DOSFALSE;
    }
    if (info.st_size > 0x7FFFFFFF) {
        SetIoErr(ERROR_OBJECT_TOO_LARGE);
        return DOSFALSE;
    }
    memset(fib, 0, sizeof *fib);
    fib->fib_DiskKey = (LONG)info.st_ino;
    fib->fib_DirEntryType = fib->fib_EntryType = S_ISDIR(info.st_mode) ? ST_USERDIR : ST_FILE;
    strncpy(fib->fib_FileName, handle->name.c_str(), sizeof fib->fib_FileName - 1);
    /* Owner's rights, inverted as dos keeps them: read 8, write 4, execute 2, delete 1
     * (deleting needs the right to write the file here). */
    fib->fib_Protection = ((info.st_mode & S_IRUSR) ? 0 : 8) | ((info.st_mode & S_IWUSR) ? 0 : 4 | 1) |
                          ((info.st_mode & S_IXUSR) ? 0 : 2);
    fib->fib_Size = (LONG)info.st_size;
    fib->fib_NumBlocks = (LONG)((info.st_size + 511) / 512);
    HostTimeToDateStamp(info.st_mtim.tv_sec, info.st_mtim.tv_nsec, &fib->fib_Date);
    fib->fib_OwnerUID = (UWORD)info.st_uid;
    fib->fib_OwnerGID = (UWORD)info.st_gid;
    SetIoErr(0);
    return DOSTRUE;
}

LONG Write(BPTR file, const void *buffer, LONG length)
{
    FileHandle *handle = HandleOf(file, "Write");
    if (handle == nullptr || length < 0)
        return -1;
    if (handle->kind == kNil)
        return length;
    if (handle->kind == kConsoleWindow)
        return WriteConsoleWindow(handle->console, buffer, length);
    /* A stream that cannot seek has no position to put back: what was read ahead stays
     * for the next read. */
    if (!handle->sequential && !GiveUpBuffer(handle))
        return -1;
    std::optional<SigpipeHeldOff> heldOff;
    if (MayRaiseSigpipe(handle))
        heldOff.emplace();
    const auto *bytes = static_cast<const UBYTE *>(buffer);
    LONG written = 0;
    while (written < length) {
        ssize_t n = write(handle->fd, bytes + written, (size_t)(length - written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            if (error == EPIPE && heldOff)
                heldOff->Absorb();
            SetIoErr(ErrorFromErrno(error));
            return -1;
        }
        written += (LONG)n;
        if (handle->position >= 0) {
            handle->position += n;
            handle->knownSize = std::max(handle->knownSize, handle->position);
        }
    }
    return written;
}

/* Like dos, a position before the start or past the end of the file is an error and the
 * position stays where it was. A target inside the buffer only moves in it. */
LONG Seek(BPTR file, LONG position, LONG mode)
{
    FileHandle *handle = HandleOf(file, "Seek");
    if (handle == nullptr)
        return -1;
    if (handle->kind != kHostFile) {
        SetIoErr(ERROR_OBJECT_WRONG_TYPE);
        return -1;
    }
    const off_t descriptorAt = handle->position >= 0 ? handle->position : lseek(handle->fd, 0, SEEK_CUR);
    if (descriptorAt < 0) {
        SetIoErr(ErrorFromErrno(errno));
        return -1;
    }
    const off_t old = descriptorAt - Buffered(handle);
    const off_t bufferStart = descriptorAt - handle->bufferEnd;
    off_t target;
    switch (mode) {
    case OFFSET_BEGINNING:
        target = position;
        break;
    case OFFSET_CURRENT:
        target = old + position;
        break;
    case OFFSET_END: {
        const off_t size = LookAtSize(handle);
        if (size < 0)
            return -1;
        target = size + position;
        break;
    }
    default:
        SetIoErr(ERROR_SEEK_ERROR);
        return -1;
    }
    if (old > 0x7FFFFFFF) {
        SetIoErr(ERROR_SEEK_ERROR);
        return -1;
    }
    if (handle->bufferEnd > 0 && target >= bufferStart && target <= descriptorAt) {
        handle->bufferPos = (LONG)(target - bufferStart);
        return (LONG)old;
    }
    if (target > handle->knownSize && LookAtSize(handle) < 0)
        return -1;
    if (target < 0 || target > handle->knownSize || target > 0x7FFFFFFF) {
        SetIoErr(ERROR_SEEK_ERROR);
        return -1;
    }
    if (target != descriptorAt && lseek(handle->fd, target, SEEK_SET) < 0) {
        SetIoErr(ERROR_SEEK_ERROR);
        handle->position = -1;
        return -1;
    }
    handle->bufferPos = handle->bufferEnd = 0;
    if (handle->position >= 0)
        handle->position = target;
    return (LONG)old;
}

LONG IoErr(void) { return CurrentProcess()->pr_Result2; }

BPTR Input(void) { return CurrentProcess()->pr_CIS; }
BPTR Output(void) { return CurrentProcess()->pr_COS; }
BPTR ErrorOutput(void) { return CurrentProcess()->pr_CES; }
BPTR SelectInput(BPTR fh) { return SwapStream(&Process::pr_CIS, fh); }
BPTR SelectOutput(BPTR fh) { return SwapStream(&Process::pr_COS, fh); }
BPTR SelectErrorOutput(BPTR fh) { return SwapStream(&Process::pr_CES, fh); }

APTR ConsoleOf(BPTR file)
{
    auto *handle = reinterpret_cast<FileHandle *>(file);
    if (handle == nullptr || handle->magic != kHandleMagic || handle->kind != kConsoleWindow)
        return nullptr;
    return handle->console;
}

APTR SetConsoleTask(APTR console)
{
    struct Process *process = CurrentProcess();
    APTR old = process->pr_ConsoleTask;
    process->pr_ConsoleTask = console;
    return old;
}

APTR GetConsoleTask(void) { return CurrentProcess()->pr_ConsoleTask; }

void HostRefuseOpen(CONST_STRPTR prefix, BOOL refuse)
{
    if (prefix == nullptr)
        return;
    RefusedPrefixes &refused = Refusals();
    std::lock_guard<std::mutex> hold(refused.lock);
    auto &list = refused.prefixes;
    for (auto at = list.begin(); at != list.end(); ++at)
        if (Stricmp(at->c_str(), prefix) == 0) {
            list.erase(at);
            break;
        }
    if (refuse)
        list.emplace_back(prefix);
}


} // extern "C"
