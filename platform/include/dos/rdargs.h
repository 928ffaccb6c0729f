/* dos.library: argument parsing with templates (ReadArgs). */
#ifndef DOS_RDARGS_H
#define DOS_RDARGS_H

#include <dos/dos.h>

/* The text ReadArgs parses: CS_Length bytes at CS_Buffer, from CS_CurChr on. */
struct CSource {
    UBYTE *CS_Buffer;
    LONG CS_Length;
    LONG CS_CurChr;
};

struct RDArgs {
    struct CSource RDA_Source; /* the argument line; an empty source reads nothing */
    IPTR RDA_DAList;           /* what ReadArgs allocated; FreeArgs releases it */
    UBYTE *RDA_Buffer;         /* unused on the host: ReadArgs allocates its own storage */
    LONG RDA_BufSiz;
    UBYTE *RDA_ExtHelp; /* shown instead of the template when prompting */
    LONG RDA_Flags;
};

enum {
    RDAB_NOPROMPT = 2,
    RDAF_NOPROMPT = 1 << 2, /* a lone "?" is an ordinary word, never a request for help */
};

HOSTOS_EXTERN_C_BEGIN

/* Parses the argument line of `args` against a template of comma-separated items
 * "NAME/K/A/N": /K the value must follow the keyword, /A the item is required, /N the
 * value is a decimal number. A keyword matches without regard to case and its value
 * follows after blanks or '=' ("NAME value", "NAME=value"); items may come in any order;
 * a value with blanks is quoted ("a b", with *" for a quote and ** for a star); a word
 * that no keyword takes goes to the next item without /K, or fails the line. The array
 * gets one entry per item: a string, or for /N the address of a LONG; items that are
 * not given leave their entry as it was. Returns args, or NULL with IoErr:
 * ERROR_BAD_TEMPLATE, ERROR_BAD_NUMBER, ERROR_REQUIRED_ARG_MISSING, ERROR_KEY_NEEDS_ARG,
 * ERROR_TOO_MANY_ARGS, ERROR_UNMATCHED_QUOTES, ERROR_NO_FREE_STORE. Without
 * RDAF_NOPROMPT, a line that ends in "?" writes the help text and the template to
 * Output() and reads the arguments from Input() instead. With args NULL the host has no
 * command line to read, so the line is empty. */
struct RDArgs *ReadArgs(CONST_STRPTR argTemplate, IPTR *array, struct RDArgs *args);
/* Releases what ReadArgs allocated; an RDArgs that ReadArgs made itself goes too. */
void FreeArgs(struct RDArgs *args);

HOSTOS_EXTERN_C_END

#endif
