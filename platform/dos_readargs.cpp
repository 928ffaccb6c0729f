/* dos.library ReadArgs: an argument line parsed against a template.
 *
 * The line is taken apart first (host strings), checked against the template, and only
 * an accepted line gets one exec block that holds its strings and numbers; the block
 * hangs on the RDArgs until FreeArgs. A refused line leaves nothing allocated. */
#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <strings.h>

#include <string>
#include <vector>

#include <dos/rdargs.h>

#include "internal.h"

namespace {

enum : LONG {
    /* Host-private flag: ReadArgs made this RDArgs itself, so FreeArgs frees it too. */
    kRdaMadeByReadArgs = 1 << 30,
    // Counts the terminating zero, so a prompted line yields at most 511 characters; what the user
    // typed beyond them stays unread in Input().
    kPromptLineSize = 512,
};

// One comma-separated part of the template plus what the line supplied for it. Its index in the
// vector is also its index in the caller's array and in the number slots, so the order must not
// change between parsing and storing.
struct TemplateItem {
    std::string name;
    bool keyword = false;  /* /K: only after its keyword */
    bool required = false; /* /A */
    bool number = false;   /* /N */
    bool given = false;
    // The text as typed, with quotes and escapes already resolved; for a /N item it is converted
    // only later, in CheckItems.
    std::string value;
};

/* The storage of one accepted line; RDA_DAList is the newest, linked through `next`. */
struct ArgStorage {
    ArgStorage *next;
};

// Fails on an empty name or a modifier other than /K, /A and /N. A null or empty template is
// therefore refused too, which is why the prompt code can take the template's length without a
// null check.
bool ParseTemplate(CONST_STRPTR argTemplate, std::vector<TemplateItem> *items)
{
    std::string text = argTemplate != nullptr ? argTemplate : "";
    size_t start = 0;
    // The bound is inclusive so that a trailing comma still yields a last, empty part and is
    // refused: in "A," the second round starts at 2, equal to the size.
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        std::string part = text.substr(start, end - start);
        size_t slash = part.find('/');
        TemplateItem item;
        item.name = part.substr(0, slash);
        if (item.name.empty() || item.name.find_first_of(" \t=\"") != std::string::npos)
            return false;
        // Modifiers are read as pairs of slash and letter. "NAME/K/A" looks at 4 and then 6;
        // "NAME/KA" fails because position 6 holds no slash, and "NAME/" because no letter
        // follows.
        for (size_t i = slash; i != std::string::npos && i < part.size(); i += 2) {
            if (part[i] != '/' || i + 1 >= part.size())
                return false;
            // Setting bit 0x20 turns an upper-case ASCII letter into its lower-case one, so /k and
            // /K are the same.
            switch (part[i + 1] | 0x20) {
            case 'k':
                item.keyword = true;
                break;
            case 'a':
                item.required = true;
                break;
            case 'n':
                item.number = true;
                break;
            default:
                return false;
            }
        }
        items->push_back(item);
        start = end + 1;
    }
    return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

/* Walks one argument line; every method fails with the dos error it leaves in `error`. */
class LineReader {
  public:
    LineReader(const char *text, size_t length) : text_(text), length_(length) {}

    /* Skips blanks; false at the end of the line. */
    bool More()
    {
        while (pos_ < length_ && IsBlank(text_[pos_]))
            pos_++;
        // A newline or a zero byte ends the line even if the given length goes on. Since a
        // carriage return counts as blank, a CR LF ending adds nothing to the last item.
        return pos_ < length_ && text_[pos_] != '\n' && text_[pos_] != '\0';
    }
    size_t Position() const { return pos_; }

    /* A quoted item from the opening quote on. */
    bool Quoted(std::string *value, LONG *error)
    {
        // The caller must have seen the quote at this position; it is stepped over unchecked.
        pos_++;
        value->clear();
        while (pos_ < length_ && text_[pos_] != '\n' && text_[pos_] != '\0') {
            char c = text_[pos_++];
            if (c == '"')
                return true;
            // The asterisk is the escape character: *" and ** give the second character, *n a
            // newline, *e the escape character 0x1B. Before any other character it stays in the
            // value as plain text, so "a*x" keeps all three characters.
            if (c == '*' && pos_ < length_) {
                char escaped = text_[pos_];
                if (escaped == '"' || escaped == '*') {
                    c = escaped;
                    pos_++;
                } else if ((escaped | 0x20) == 'n') {
                    c = '\n';
                    pos_++;
                } else if ((escaped | 0x20) == 'e') {
                    c = 0x1B;
                    pos_++;
                }
            }
            *value += c;
        }
        *error = ERROR_UNMATCHED_QUOTES;
        return false;
    }

    /* Unquoted characters up to a blank, the end, or (with stopAtEquals) an '='. */
    std::string Bare(bool stopAtEquals)
    {
        // May return an empty string without moving, as for "=x" with stopAtEquals; ParseLine then
        // picks up the whole "=x" with a second call.
        size_t start = pos_;
        while (pos_ < length_ && !IsBlank(text_[pos_]) && text_[pos_] != '\n' && text_[pos_] != '\0' &&
               !(stopAtEquals && text_[pos_] == '='))
            pos_++;
        return std::string(text_ + start, pos_ - start);
    }

    bool AtEquals() const { return pos_ < length_ && text_[pos_] == '='; }
    void Skip() { pos_++; }
    bool AtItemEnd() const
    {
        return pos_ >= length_ || IsBlank(text_[pos_]) || text_[pos_] == '\n' || text_[pos_] == '\0';
    }

    /* A value: quoted or bare, starting here. */
    bool Value(std::string *value, LONG *error)
    {
        if (pos_ < length_ && text_[pos_] == '"')
            return Quoted(value, error);
        *value = Bare(false);
        return true;
    }

  private:
    const char *text_;
    size_t length_;
    size_t pos_ = 0;
};

TemplateItem *FindKeyword(std::vector<TemplateItem> &items, const std::string &word)
{
    for (TemplateItem &item : items)
        if (strcasecmp(item.name.c_str(), word.c_str()) == 0)
            return &item;
    return nullptr;
}

// Keeps the first value when an item is named twice, and the whole line is then refused.
bool Assign(TemplateItem *item, const std::string &value, LONG *error)
{
    if (item->given) {
        *error = ERROR_TOO_MANY_ARGS; /* one value per item */
        return false;
    }
    item->given = true;
    item->value = value;
    return true;
}

/* Parses one line into the items. `prompt` is set instead when the line asks for help. */
bool ParseLine(const char *text, size_t length, bool mayPrompt, std::vector<TemplateItem> &items, bool *prompt,
               LONG *error)
{
    LineReader line(text, length);
    while (line.More()) {
        std::string value;
        // A quoted word is never looked up as a keyword nor taken as a request for help, so
        // quoting lets a value be "?" or the name of an item.
        if (text[line.Position()] == '"') {
            if (!line.Quoted(&value, error))
                return false;
        } else {
            std::string word = line.Bare(true);
            TemplateItem *keyword = FindKeyword(items, word);
            // The NAME=value form works for every item, not just /K ones. The value must touch the
            // '=': "TO= x" is refused, while TO="" gives an empty value.
            if (keyword != nullptr && line.AtEquals()) {
                line.Skip();
                if (line.AtItemEnd()) {
                    *error = ERROR_KEY_NEEDS_ARG;
                    return false;
                }
                if (!line.Value(&value, error) || !Assign(keyword, value, error))
                    return false;
                continue;
            }
            // The NAME value form. Because Bare(true) stops only at an '=' or an item's end, a
            // word that is a keyword leaves through one of these two branches and never gets to
            // the positional code below.
            if (keyword != nullptr && line.AtItemEnd()) {
                if (!line.More()) {
                    *error = ERROR_KEY_NEEDS_ARG;
                    return false;
                }
                if (!line.Value(&value, error) || !Assign(keyword, value, error))
                    return false;
                continue;
            }
            value = word + line.Bare(false); /* an '=' that follows no keyword is text */
            // Only a "?" that ends the line asks for help; earlier on the line it is an ordinary
            // value. More() may skip blanks here without harm, as the loop would skip them next
            // anyway.
            if (mayPrompt && value == "?" && !line.More()) {
                *prompt = true;
                return true;
            }
        }
        // Words without a keyword fill the items in template order, passing over /K items and
        // those already given. With "FROM,TO" the line "to=x y" puts y into FROM.
        TemplateItem *open = nullptr;
        for (TemplateItem &item : items)
            if (!item.keyword && !item.given) {
                open = &item;
                break;
            }
        if (open == nullptr) {
            *error = ERROR_TOO_MANY_ARGS; /* a word that no item takes */
            return false;
        }
        Assign(open, value, error);
    }
    return true;
}

bool ParseNumber(const std::string &text, LONG *number)
{
    // The empty text needs its own test: strtoll would return 0 with `end` on the terminator, and
    // it would pass as a number.
    if (text.empty() || isspace((unsigned char)text[0])) /* strtoll would skip it */
        return false;
    // strtoll reports overflow through errno but does not clear it on success, so an old error
    // would otherwise refuse a good number.
    errno = 0;
    char *end;
    long long value = strtoll(text.c_str(), &end, 10);
    if (*end != '\0' || errno != 0 || value < INT32_MIN || value > INT32_MAX)
        return false;
    *number = (LONG)value;
    return true;
}

bool CheckItems(std::vector<TemplateItem> &items, std::vector<LONG> *numbers, LONG *error)
{
    for (TemplateItem &item : items) {
        if (item.required && !item.given) {
            *error = ERROR_REQUIRED_ARG_MISSING;
            return false;
        }
        LONG number = 0;
        if (item.given && item.number && !ParseNumber(item.value, &number)) {
            *error = ERROR_BAD_NUMBER;
            return false;
        }
        // Pushed for every item, 0 where there is no number, so that numbers[i] belongs to
        // items[i].
        numbers->push_back(number);
    }
    return true;
}

/* One exec block with the numbers (aligned) and then the strings; linked to args. */
bool StoreResults(const std::vector<TemplateItem> &items, const std::vector<LONG> &numbers, IPTR *array,
                  struct RDArgs *args)
{
    // Each item gets a number slot, used or not, so slots are indexed like items. With 8-byte
    // pointers and a 4-byte LONG, one number and the string "abc" take 8 + 8 + 4 = 20 bytes.
    size_t size = sizeof(ArgStorage) + items.size() * sizeof(LONG);
    for (const TemplateItem &item : items)
        size += item.given && !item.number ? item.value.size() + 1 : 0;
    if (size > 0x7FFFFFFF)
        return false;
    auto *storage = static_cast<ArgStorage *>(AllocVec((ULONG)size, MEMF_ANY));
    if (storage == nullptr)
        return false;
    // Linked in front of earlier blocks rather than replacing them: results of a previous ReadArgs
    // on the same RDArgs stay valid until FreeArgs.
    storage->next = reinterpret_cast<ArgStorage *>(args->RDA_DAList);
    args->RDA_DAList = (IPTR)storage;
    auto *numberSlots = reinterpret_cast<LONG *>(storage + 1);
    char *strings = reinterpret_cast<char *>(numberSlots + items.size());
    for (size_t i = 0; i < items.size(); i++) {
        const TemplateItem &item = items[i];
        // The array entry of an item not given is left alone, so a default the caller stored there
        // survives.
        if (!item.given)
            continue;
        if (item.number) {
            numberSlots[i] = numbers[i];
            array[i] = (IPTR)&numberSlots[i];
        } else {
            memcpy(strings, item.value.c_str(), item.value.size() + 1);
            array[i] = (IPTR)strings;
            strings += item.value.size() + 1;
        }
    }
    return true;
}

/* Writes the help text (or the template) and ": ", then reads one line from Input(). */
bool PromptForLine(CONST_STRPTR argTemplate, const struct RDArgs *args, std::string *line)
{
    const char *help = args->RDA_ExtHelp != nullptr ? (const char *)args->RDA_ExtHelp : argTemplate;
    Write(Output(), help, (LONG)strlen(help));
    Write(Output(), ": ", 2);
    char buffer[kPromptLineSize];
    // End of input or a read error counts as an empty line; it is then refused only if the
    // template has a /A item.
    if (FGets(Input(), buffer, sizeof buffer) == nullptr)
        buffer[0] = '\0';
    *line = buffer;
    return true;
}

bool ReadArgsInto(CONST_STRPTR argTemplate, IPTR *array, struct RDArgs *args, LONG *error)
{
    std::vector<TemplateItem> items;
    if (!ParseTemplate(argTemplate, &items)) {
        *error = ERROR_BAD_TEMPLATE;
        return false;
    }
    struct CSource *source = &args->RDA_Source;
    const char *text = "";
    size_t length = 0;
    // Without a buffer, or with the position outside it, the line is taken as empty instead of
    // failing.
    if (source->CS_Buffer != nullptr && source->CS_CurChr >= 0 && source->CS_CurChr < source->CS_Length) {
        text = (const char *)source->CS_Buffer + source->CS_CurChr;
        length = (size_t)(source->CS_Length - source->CS_CurChr);
    }
    bool prompt = false;
    const bool mayPrompt = (args->RDA_Flags & RDAF_NOPROMPT) == 0;
    if (!ParseLine(text, length, mayPrompt, items, &prompt, error))
        return false;
    // Marks the source as used up, including anything after a newline, so another call on the same
    // RDArgs sees an empty line unless the caller resets it. A line that ParseLine refuses leaves
    // the position unchanged.
    if (source->CS_Buffer != nullptr && source->CS_CurChr >= 0)
        source->CS_CurChr = source->CS_Length;
    if (prompt) {
        // Words before the "?" have already filled items; starting from fresh ones keeps them from
        // blocking the answer. The template passed once above, so its result needs no second
        // check.
        std::vector<TemplateItem> fresh;
        ParseTemplate(argTemplate, &fresh);
        items.swap(fresh);
        std::string line;
        PromptForLine(argTemplate, args, &line);
        // Prompting is off for the answer, so a "?" typed there is a plain value and cannot ask
        // again.
        if (!ParseLine(line.c_str(), line.size(), false, items, &prompt, error))
            return false;
    }
    std::vector<LONG> numbers;
    if (!CheckItems(items, &numbers, error))
        return false;
    // Comes last because it is the step that writes to the caller's array: after any failure the
    // array is as it was.
    if (!StoreResults(items, numbers, array, args)) {
        *error = ERROR_NO_FREE_STORE;
        return false;
    }
    return true;
}

} // namespace

extern "C" {

struct RDArgs *ReadArgs(CONST_STRPTR argTemplate, IPTR *array, struct RDArgs *args)
{
    struct RDArgs *parser = args;
    if (parser == nullptr) {
        // The object comes cleared, and the code relies on it: a null CS_Buffer means an empty
        // line, and a zero RDA_DAList ends the storage chain.
        parser = static_cast<struct RDArgs *>(AllocDosObject(DOS_RDARGS, nullptr));
        if (parser == nullptr)
            return nullptr;
        parser->RDA_Flags = kRdaMadeByReadArgs | RDAF_NOPROMPT;
    }
    LONG error = 0;
    if (!ReadArgsInto(argTemplate, array, parser, &error)) {
        // An RDArgs passed in by the caller remains the caller's on failure, together with storage
        // from earlier calls.
        if (args == nullptr)
            FreeDosObject(DOS_RDARGS, parser);
        SetIoErr(error);
        return nullptr;
    }
    SetIoErr(0);
    return parser;
}

void FreeArgs(struct RDArgs *args)
{
    if (args == nullptr)
        return;
    auto *storage = reinterpret_cast<ArgStorage *>(args->RDA_DAList);
    while (storage != nullptr) {
        // Read before the block is freed, since the link lies inside it.
        ArgStorage *next = storage->next;
        FreeVec(storage);
        storage = next;
    }
    // Lets a caller's own RDArgs be used again, or given to FreeArgs twice, without freeing the
    // same blocks again.
    args->RDA_DAList = 0;
    if (args->RDA_Flags & kRdaMadeByReadArgs)
        FreeDosObject(DOS_RDARGS, args);
}

} // extern "C"
