/* utility.library: tag lists, hooks and case-insensitive compares. */
#include "internal.h"

#include <utility/utility.h>

namespace {

/* Latin-1 lower case: A-Z and the accented capitals 0xC0-0xDE except the sign 0xD7. */
int LowerLatin1(UBYTE c)
{
    // Adding 0x20 maps 0x41 to 0x61 and 0xC0 to 0xE0; without its exclusion, 0xD7 would fold onto
    // the distinct sign 0xF7.
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return c + 0x20;
    return c;
}

} // namespace

extern "C" {

// Returns the next ordinary item and leaves the cursor one past it; at the end the cursor becomes
// null, so a further call returns null again.
struct TagItem *NextTagItem(struct TagItem **tagListPtr)
{
    if (tagListPtr == nullptr)
        return nullptr;
    struct TagItem *item = *tagListPtr;
    while (item != nullptr) {
        switch (item->ti_Tag) {
        case TAG_DONE:
            item = nullptr;
            break;
        case TAG_IGNORE:
            ++item;
            break;
        case TAG_MORE:
            // A null link ends the walk just as TAG_DONE does.
            item = reinterpret_cast<struct TagItem *>(item->ti_Data);
            break;
        case TAG_SKIP:
            // The extra one steps over the TAG_SKIP item itself: a value of 2 advances three
            // entries.
            item += item->ti_Data + 1;
            break;
        default:
            *tagListPtr = item + 1;
            return item;
        }
    }
    *tagListPtr = nullptr;
    return nullptr;
}

struct TagItem *FindTagItem(Tag tagValue, const struct TagItem *tagList)
{
    struct TagItem *state = const_cast<struct TagItem *>(tagList);
    while (struct TagItem *item = NextTagItem(&state))
        if (item->ti_Tag == tagValue)
            return item;
    return nullptr;
}

// An item that is present with value 0 yields 0, not the default.
IPTR GetTagData(Tag tagValue, IPTR defaultValue, const struct TagItem *tagList)
{
    const struct TagItem *item = FindTagItem(tagValue, tagList);
    return item != nullptr ? item->ti_Data : defaultValue;
}

IPTR CallHookPkt(struct Hook *hook, APTR object, APTR message)
{
    // Emulated entries take their arguments in registers, native ones as C parameters in the order
    // hook, object, message.
    if (IsEmulLibEntry(hook->h_Entry)) {
        struct EmulRegisters *regs = EmulGetRegisters();
        regs->a[0] = (IPTR)hook;
        regs->a[2] = (IPTR)object;
        regs->a[1] = (IPTR)message;
        return EmulCall68k(hook->h_Entry);
    }
    return reinterpret_cast<HOOKFUNC>(hook->h_Entry)(hook, object, message);
}

LONG Stricmp(CONST_STRPTR string1, CONST_STRPTR string2) { return Strnicmp(string1, string2, 0x7FFFFFFF); }

// The sign follows the folded bytes: "a" against "B" gives 97 - 98 = -1. A length of zero or less
// reads nothing and returns 0.
LONG Strnicmp(CONST_STRPTR string1, CONST_STRPTR string2, LONG length)
{
    for (LONG i = 0; i < length; ++i) {
        int a = LowerLatin1((UBYTE)string1[i]);
        int b = LowerLatin1((UBYTE)string2[i]);
        if (a != b)
            return a - b;
        // The bytes are equal here, so zero means both strings ended; going on would read past
        // their terminators.
        if (a == 0)
            break;
    }
    return 0;
}

} // extern "C"
