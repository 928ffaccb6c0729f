/* The raw formatter (VNewRawDoFmt) and the debug channel it writes to.
 *
 * The channel's sink is chosen once from HOSTOS_DEBUG: "stderr", a file path (appended
 * to), or nothing at all, which discards. Tests put a capture sink in front of it. Each
 * formatter call reaches the sink as one piece, so a line made of several calls arrives
 * as several pieces, in order. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "internal.h"

namespace {

struct DebugChannel {
    std::mutex lock;
    int fd = -1; /* start-up sink; -1 discards */
    HostDebugSink capture = nullptr;
    void *captureData = nullptr;

    DebugChannel()
    {
        const char *choice = getenv("HOSTOS_DEBUG");
        if (choice == nullptr || *choice == '\0')
            return;
        if (strcmp(choice, "stderr") == 0)
            fd = STDERR_FILENO;
        else
            fd = open(choice, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
};

Immortal<DebugChannel> debugChannel HOSTOS_EARLY;

DebugChannel &Channel() { return *debugChannel; }

/* The sink may be a pipe whose reader has gone: the piece is lost, the program lives. */
void WriteAll(int fd, const char *text, size_t length)
{
    SigpipeHeldOff heldOff;
    while (length > 0) {
        ssize_t n = write(fd, text, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EPIPE)
                heldOff.Absorb();
            return;
        }
        text += n;
        length -= (size_t)n;
    }
}

/* Where the formatted characters go. */
class FormatSink {
  public:
    FormatSink(APTR putChProc, APTR putChData) : proc_(putChProc), data_(putChData) {}

    void Put(char c)
    {
        if (proc_ == RAWFMTFUNC_STRING) {
            static_cast<char *>(data_)[stored_++] = c;
        } else if (proc_ == RAWFMTFUNC_SERIAL) {
            if (c != '\0')
                PutSerial(c);
        } else if (proc_ == RAWFMTFUNC_COUNT) {
            ++*static_cast<ULONG *>(data_);
        } else {
            reinterpret_cast<PUTCHPROC>(proc_)(c, data_);
        }
    }
    void Put(const char *text, size_t length)
    {
        for (size_t i = 0; i < length; ++i)
            Put(text[i]);
    }
    void Pad(char c, int count)
    {
        for (int i = 0; i < count; ++i)
            Put(c);
    }
    /* The terminating NUL goes to every destination but the channel; then the channel
     * gets the whole text at once. */
    void Finish()
    {
        Put('\0');
        if (proc_ != RAWFMTFUNC_SERIAL)
            return;
        if (!serialLong_.empty())
            DebugChannelWrite(serialLong_.data(), serialLong_.size());
        else if (serialLength_ > 0)
            DebugChannelWrite(serial_, serialLength_);
    }

  private:
    /* Trace lines are written with allocator locks held, so the usual line stays on the
     * stack; only a longer one goes to the heap. */
    void PutSerial(char c)
    {
        if (serialLength_ < sizeof serial_ && serialLong_.empty()) {
            serial_[serialLength_++] = c;
            return;
        }
        if (serialLong_.empty())
            serialLong_.assign(serial_, serialLength_);
        serialLong_.push_back(c);
    }

    APTR proc_;
    APTR data_;
    size_t stored_ = 0;
    char serial_[512];
    size_t serialLength_ = 0;
    std::string serialLong_;
};

/* Digits of value in base 10 or 16, most significant first; returns their count. */
int FormatDigits(UQUAD value, unsigned base, char *digits)
{
    static const char kHex[] = "0123456789abcdef";
    char reversed[24];
    int count = 0;
    do {
        reversed[count++] = kHex[value % base];
        value /= base;
    } while (value != 0);
    for (int i = 0; i < count; ++i)
        digits[i] = reversed[count - 1 - i];
    return count;
}

struct Conversion {
    bool leftAlign = false;
    bool zeroPad = false;
    int width = 0;
    int precision = -1;
};

void EmitField(FormatSink &out, const Conversion &spec, const char *sign, const char *body, int bodyLength)
{
    int signLength = (int)strlen(sign);
    int padding = spec.width - signLength - bodyLength;
    if (padding < 0)
        padding = 0;
    if (spec.leftAlign) {
        out.Put(sign, signLength);
        out.Put(body, bodyLength);
        out.Pad(' ', padding);
    } else if (spec.zeroPad) {
        out.Put(sign, signLength);
        out.Pad('0', padding);
        out.Put(body, bodyLength);
    } else {
        out.Pad(' ', padding);
        out.Put(sign, signLength);
        out.Put(body, bodyLength);
    }
}

} // namespace

void DebugChannelWrite(const char *text, size_t length)
{
    DebugChannel &channel = Channel();
    std::lock_guard<std::mutex> hold(channel.lock);
    if (channel.capture != nullptr)
        channel.capture(text, length, channel.captureData);
    else if (channel.fd >= 0)
        WriteAll(channel.fd, text, length);
}

namespace {

/* A message of the layer itself, cut to the buffer; returns its length. */
size_t FormatMessage(char (&text)[1024], const char *format, va_list args)
{
    int length = vsnprintf(text, sizeof text, format, args);
    if (length < 0)
        return 0;
    return (size_t)length < sizeof text ? (size_t)length : sizeof text - 1;
}

} // namespace

void DebugPrintf(const char *format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    size_t length = FormatMessage(text, format, args);
    va_end(args);
    DebugChannelWrite(text, length);
}

void FatalError(const char *format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    size_t length = FormatMessage(text, format, args);
    va_end(args);
    DebugChannelWrite(text, length);
    WriteAll(STDERR_FILENO, text, length);
    abort();
}

extern "C" {

void HostSetDebugSink(HostDebugSink sink, void *data)
{
    DebugChannel &channel = Channel();
    std::lock_guard<std::mutex> hold(channel.lock);
    channel.capture = sink;
    channel.captureData = sink != nullptr ? data : nullptr;
}

APTR VNewRawDoFmt(CONST_STRPTR formatString, APTR putChProc, APTR putChData, va_list dataStream)
{
    FormatSink out(putChProc, putChData);
    const char *p = formatString != nullptr ? formatString : "";
    while (*p != '\0') {
        if (*p != '%') {
            out.Put(*p++);
            continue;
        }
        const char *start = p++;
        Conversion spec;
        for (;; ++p) {
            if (*p == '-')
                spec.leftAlign = true;
            else if (*p == '0')
                spec.zeroPad = true;
            else
                break;
        }
        while (*p >= '0' && *p <= '9')
            spec.width = spec.width * 10 + (*p++ - '0');
        if (*p == '.') {
            spec.precision = 0;
            ++p;
            while (*p >= '0' && *p <= '9')
                spec.precision = spec.precision * 10 + (*p++ - '0');
        }
        if (*p == 'l')
            ++p; /* %ld and %d both take 32 bits */

        char digits[24];
        switch (*p) {
        case 'd': {
            LONG value = va_arg(dataStream, int);
            UQUAD magnitude = value < 0 ? (UQUAD)(-(QUAD)value) : (UQUAD)value;
            int n = FormatDigits(magnitude, 10, digits);
            EmitField(out, spec, value < 0 ? "-" : "", digits, n);
            break;
        }
        case 'u':
        case 'x': {
            ULONG value = va_arg(dataStream, unsigned);
            int n = FormatDigits(value, *p == 'u' ? 10 : 16, digits);
            EmitField(out, spec, "", digits, n);
            break;
        }
        case 'p': {
            int n = FormatDigits((UQUAD)(IPTR)va_arg(dataStream, void *), 16, digits);
            EmitField(out, spec, "", digits, n);
            break;
        }
        case 'c': {
            char c = (char)va_arg(dataStream, int);
            Conversion plain = spec;
            plain.zeroPad = false;
            EmitField(out, plain, "", &c, 1);
            break;
        }
        case 's': {
            const char *text = va_arg(dataStream, const char *);
            if (text == nullptr)
                text = "(null)"; /* trace lines pass node names that may be unset */
            int n = (int)strlen(text);
            if (spec.precision >= 0 && spec.precision < n)
                n = spec.precision;
            Conversion plain = spec;
            plain.zeroPad = false;
            EmitField(out, plain, "", text, n);
            break;
        }
        case '%':
            out.Put('%');
            break;
        case '\0':
            /* A lone '%' at the end: written as it stands. */
            out.Put(start, (size_t)(p - start));
            continue;
        default:
            /* Not a conversion of this formatter: copied through unchanged. */
            out.Put(start, (size_t)(p - start + 1));
            break;
        }
        ++p;
    }
    out.Finish();
    return putChData;
}

APTR NewRawDoFmt(CONST_STRPTR formatString, APTR putChProc, APTR putChData, ...)
{
    va_list args;
    va_start(args, putChData);
    APTR result = VNewRawDoFmt(formatString, putChProc, putChData, args);
    va_end(args);
    return result;
}

} // extern "C"
