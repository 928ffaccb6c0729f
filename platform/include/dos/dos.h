/* dos.library: file streams on assigned volumes. */
#ifndef DOS_DOS_H
#define DOS_DOS_H

#include <exec/types.h>
#include <utility/tagitem.h>

enum {
    MODE_OLDFILE = 1005,   /* existing file, read and write */
    MODE_NEWFILE = 1006,   /* new or truncated file */
    MODE_READWRITE = 1004, /* existing or new file, not truncated */
};

enum {
    OFFSET_BEGINNING = -1,
    OFFSET_CURRENT = 0,
    OFFSET_END = 1,
};

/* Error numbers (IoErr). */
enum {
    ERROR_NO_FREE_STORE = 103,
    ERROR_BAD_TEMPLATE = 114,
    ERROR_BAD_NUMBER = 115,
    ERROR_REQUIRED_ARG_MISSING = 116,
    ERROR_KEY_NEEDS_ARG = 117,
    ERROR_TOO_MANY_ARGS = 118,
    ERROR_UNMATCHED_QUOTES = 119,
    ERROR_LINE_TOO_LONG = 120,
    ERROR_OBJECT_NOT_FOUND = 205,
    ERROR_OBJECT_TOO_LARGE = 207,
    ERROR_INVALID_COMPONENT_NAME = 210,
    ERROR_OBJECT_WRONG_TYPE = 212,
    ERROR_WRITE_PROTECTED = 214,
    ERROR_DEVICE_NOT_MOUNTED = 218,
    ERROR_SEEK_ERROR = 219,
    ERROR_DISK_FULL = 221,
    ERROR_READ_PROTECTED = 224,
};

#define DOSTRUE  (-1)
#define DOSFALSE 0

/* Objects of AllocDosObject. */
enum {
    DOS_FIB = 2,    /* struct FileInfoBlock */
    DOS_RDARGS = 5, /* struct RDArgs (dos/rdargs.h) */
};

/* Entry types of a FileInfoBlock. */
enum {
    ST_ROOT = 1,
    ST_USERDIR = 2,
    ST_FILE = -3,
};

struct DateStamp {
    LONG ds_Days;   /* days since 1 January 1978 */
    LONG ds_Minute; /* minutes past midnight */
    LONG ds_Tick;   /* fiftieths of a second past the minute */
};

/* What Examine and ExamineFH tell of an object. Protection bits are those of dos: the
 * low four (delete, execute, write, read) are set when the action is NOT allowed. */
struct FileInfoBlock {
    LONG fib_DiskKey;
    LONG fib_DirEntryType; /* ST_FILE, ST_USERDIR, ... */
    char fib_FileName[108];
    LONG fib_Protection;
    LONG fib_EntryType;
    LONG fib_Size; /* bytes */
    LONG fib_NumBlocks;
    struct DateStamp fib_Date;
    char fib_Comment[80];
    UWORD fib_OwnerUID;
    UWORD fib_OwnerGID;
    char fib_Reserved[32];
};

HOSTOS_EXTERN_C_BEGIN

/* A name is "VOLUME:path" with an assigned volume (case-insensitive), or a host path
 * relative to the current directory. A path that would leave the assign's directory is
 * refused (ERROR_INVALID_COMPONENT_NAME). */
BPTR Open(CONST_STRPTR name, LONG accessMode);
BOOL Close(BPTR file); /* 0 is ignored */
LONG Read(BPTR file, APTR buffer, LONG length);
LONG Write(BPTR file, const void *buffer, LONG length);
LONG Seek(BPTR file, LONG position, LONG mode); /* returns the old position, -1 on error */
/* Buffered reads, which mix freely with Read and Seek on the same handle. FRead reads up
 * to `number` blocks of `blockLength` bytes and returns how many whole blocks it read
 * (fewer at the end of the file or on an error, see IoErr). FGets reads one line of at
 * most length - 1 characters, the line feed included when it fits, and ends it with a
 * NUL; it returns buffer, or NULL at the end of the file with nothing read. */
LONG FRead(BPTR file, APTR block, ULONG blockLength, ULONG number);
STRPTR FGets(BPTR file, STRPTR buffer, ULONG length);
/* Fills fib from an open file. FALSE (with IoErr) when the file cannot be examined or is
 * too large for fib_Size (ERROR_OBJECT_TOO_LARGE). */
BOOL ExamineFH(BPTR file, struct FileInfoBlock *fib);
/* A cleared DOS_FIB or DOS_RDARGS object, or NULL; tags are accepted and unused. */
APTR AllocDosObject(ULONG type, const struct TagItem *tags);
void FreeDosObject(ULONG type, APTR ptr); /* NULL is ignored */
LONG IoErr(void);
BPTR Input(void);
BPTR Output(void);
BPTR ErrorOutput(void);
BPTR SelectInput(BPTR fh);
BPTR SelectOutput(BPTR fh);
BPTR SelectErrorOutput(BPTR fh);

/* Consoles. "CON:x/y/width/height/title/options" is a console window of its own: it
 * opens when it is first used, shows what is written to it on the debug channel and
 * reads nothing. "*" is the task's console (SetConsoleTask), or the host's terminal when
 * it has none; "NIL:" swallows what is written and reads nothing. The console of a
 * handle (ConsoleOf) is what SetConsoleTask takes; it lives as long as a handle on it. */
APTR ConsoleOf(BPTR file); /* NULL: not a console window */
APTR SetConsoleTask(APTR console); /* returns the previous one */
APTR GetConsoleTask(void);

HOSTOS_EXTERN_C_END

#endif
