/* dos.library: file streams on assigned volumes. */
#ifndef DOS_DOS_H
#define DOS_DOS_H

#include <exec/types.h>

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
    ERROR_REQUIRED_ARG_MISSING = 116,
    ERROR_OBJECT_NOT_FOUND = 205,
    ERROR_INVALID_COMPONENT_NAME = 210,
    ERROR_OBJECT_WRONG_TYPE = 212,
    ERROR_WRITE_PROTECTED = 214,
    ERROR_DEVICE_NOT_MOUNTED = 218,
    ERROR_SEEK_ERROR = 219,
    ERROR_DISK_FULL = 221,
    ERROR_READ_PROTECTED = 224,
};

#define DOSTRUE (-1)
#define DOSFALSE 0

HOSTOS_EXTERN_C_BEGIN

/* A name is "VOLUME:path" with an assigned volume (case-insensitive), or a host path
 * relative to the current directory. A path that would leave the assign's directory is
 * refused (ERROR_INVALID_COMPONENT_NAME). */
BPTR Open(CONST_STRPTR name, LONG accessMode);
BOOL Close(BPTR file); /* 0 is ignored */
LONG Read(BPTR file, APTR buffer, LONG length);
LONG Write(BPTR file, const void *buffer, LONG length);
LONG Seek(BPTR file, LONG position, LONG mode); /* returns the old position, -1 on error */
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
