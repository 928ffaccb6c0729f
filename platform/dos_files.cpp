/* dos.library file streams over host file descriptors, and the consoles.
 *
 * A file handle (BPTR) is the address of a host record. The three standard streams are
 * records of their own, shared by every task; closing one of them does nothing, so a
 * program that closes what Input() gave it does not close the host's descriptor.
 * Console handles ("CON:...", "*", "NIL:") have no descriptor of their own: a console
 * window shows its output on the debug channel, "*" without a console of the task is
 * the host's terminal, "NIL:" is nothing. */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include <utility/utility.h>

#include "internal.h"

namespace {

enum : ULONG {
    kHandleMagic = 0x46484E44u, /* "FHND" */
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
    int fd;        /* kHostFile: the descriptor; kTerminal: the one written to */
    bool standard; /* one of the shared standard streams: never closed */
    HandleKind kind = kHostFile;
    ConsoleWindow *console = nullptr;
};

FileHandle standardStreams[3] = {
    {kHandleMagic, STDIN_FILENO, true},
    {kHandleMagic, STDOUT_FILENO, true},
    {kHandleMagic, STDERR_FILENO, true},
};

struct RefusedPrefixes {
    std::mutex lock;
    std::vector<std::string> prefixes;
};

RefusedPrefixes &Refusals()
{
    static auto *refused = new RefusedPrefixes;
    return *refused;
}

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
    auto *handle = new FileHandle{kHandleMagic, fd, false, kind, console};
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
    auto *handle = new FileHandle{kHandleMagic, fd, false};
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
        delete handle;
        return DOSTRUE;
    }
    int result = close(handle->fd);
    handle->magic = 0;
    delete handle;
    if (result != 0) {
        SetIoErr(ErrorFromErrno(errno));
        return DOSFALSE;
    }
    return DOSTRUE;
}

LONG Read(BPTR file, APTR buffer, LONG length)
{
    FileHandle *handle = HandleOf(file, "Read");
    if (handle == nullptr || length < 0)
        return -1;
    if (handle->kind == kNil || handle->kind == kConsoleWindow)
        return 0; /* nobody types into a console window here */
    ssize_t n;
    int fd = handle->kind == kTerminal ? STDIN_FILENO : handle->fd;
    do
        n = read(fd, buffer, (size_t)length);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        SetIoErr(ErrorFromErrno(errno));
        return -1;
    }
    return (LONG)n;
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
    const auto *bytes = static_cast<const UBYTE *>(buffer);
    LONG written = 0;
    while (written < length) {
        ssize_t n = write(handle->fd, bytes + written, (size_t)(length - written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            SetIoErr(ErrorFromErrno(errno));
            return -1;
        }
        written += (LONG)n;
    }
    return written;
}

/* Like dos, a position before the start or past the end of the file is an error and the
 * position stays where it was. */
LONG Seek(BPTR file, LONG position, LONG mode)
{
    FileHandle *handle = HandleOf(file, "Seek");
    if (handle == nullptr)
        return -1;
    if (handle->kind != kHostFile) {
        SetIoErr(ERROR_OBJECT_WRONG_TYPE);
        return -1;
    }
    off_t old = lseek(handle->fd, 0, SEEK_CUR);
    struct stat info;
    if (old < 0 || fstat(handle->fd, &info) != 0) {
        SetIoErr(ErrorFromErrno(errno));
        return -1;
    }
    off_t target;
    switch (mode) {
    case OFFSET_BEGINNING:
        target = position;
        break;
    case OFFSET_CURRENT:
        target = old + position;
        break;
    case OFFSET_END:
        target = info.st_size + position;
        break;
    default:
        SetIoErr(ERROR_SEEK_ERROR);
        return -1;
    }
    if (old > 0x7FFFFFFF || target < 0 || target > info.st_size || target > 0x7FFFFFFF ||
        lseek(handle->fd, target, SEEK_SET) < 0) {
        SetIoErr(ERROR_SEEK_ERROR);
        return -1;
    }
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
