/* dos.library file streams over host file descriptors.
 *
 * A file handle (BPTR) is the address of a host record. The three standard streams are
 * records of their own, shared by every task; closing one of them does nothing, so a
 * program that closes what Input() gave it does not close the host's descriptor. */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "internal.h"

namespace {

enum : ULONG {
    kHandleMagic = 0x46484E44u, /* "FHND" */
};

struct FileHandle {
    ULONG magic;
    int fd;
    bool standard; /* one of the shared standard streams: never closed */
};

FileHandle standardStreams[3] = {
    {kHandleMagic, STDIN_FILENO, true},
    {kHandleMagic, STDOUT_FILENO, true},
    {kHandleMagic, STDERR_FILENO, true},
};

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
    ssize_t n;
    do
        n = read(handle->fd, buffer, (size_t)length);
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

} // extern "C"
