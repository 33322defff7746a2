// Raising errors: formatting error messages into the shared scratch buffer
// and making them (or any value) the VM's last error.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "sqstate.h"
#include "sqvm.h"

void SQVM::Raise_Error(const SQChar *format, ...)
{
    // Messages are limited to the format's length plus 99 bytes.
    SQInteger size = (SQInteger)std::strlen(format) + 100;
    // The buffer is the shared scratch pad, sized to the format plus 100 bytes; vsnprintf cuts
    // longer output, so a 20-character format allows at most 119 characters of message.
    SQChar *buf = _ss(this)->GetScratchPad(size);
    va_list vl;
    va_start(vl, format);
    std::vsnprintf(buf, (size_t)size, format, vl);
    va_end(vl);
    _lasterror = SQString::Create(_ss(this), buf, -1);
}

void SQVM::Raise_Error(const SQObjectPtr &desc)
{
    // Any value can become the last error, not only a string.
    _lasterror = desc;
}

// Strings come back unchanged, integers in decimal and floats with up to 14 significant digits;
// every other type gives only its type name.
SQObjectPtr SQVM::PrintObjVal(const SQObject &o)
{
    char buf[64];
    switch (type(o)) {
    case SQT_STRING:
        return SQObjectPtr(o);
    case SQT_INTEGER:
        std::snprintf(buf, sizeof(buf), "%lld", (long long)_integer(o));
        return SQObjectPtr(SQString::Create(_ss(this), buf, -1));
    case SQT_FLOAT:
        std::snprintf(buf, sizeof(buf), "%.14g", (double)_float(o));
        return SQObjectPtr(SQString::Create(_ss(this), buf, -1));
    default:
        return SQObjectPtr(SQString::Create(_ss(this), GetTypeName(o), -1));
    }
}

void SQVM::Raise_IdxError(const SQObjectPtr &key)
{
    SQObjectPtr text = PrintObjVal(key);
    // The %.50s limit keeps the key text within the 100 spare bytes that Raise_Error adds to the
    // format's length.
    Raise_Error("the index '%.50s' does not exist", _stringval(text));
}

void SQVM::Raise_CompareError(const SQObject &o1, const SQObject &o2)
{
    SQObjectPtr t1 = PrintObjVal(o1), t2 = PrintObjVal(o2);
    Raise_Error("comparison between '%.50s' and '%.50s'", _stringval(t1), _stringval(t2));
}

void SQVM::Raise_ParamTypeError(SQInteger nparam, SQInteger typemask, SQInteger argtype)
{
    // The names of the mask's type bits 0 to 15, joined by "|".
    char expected[256];
    size_t used = 0;
    expected[0] = '\0';
    // Only type bits 0 to 15 are looked at, and bits without a name are skipped; the loop stops at
    // the first name that snprintf cannot fit in what is left of the 256 bytes.
    for (SQInteger bit = 0; bit < 16; bit++) {
        SQInteger mask = (SQInteger)1 << bit;
        if (!(typemask & mask))
            continue;
        const SQChar *name = IdType2Name((SQUnsignedInteger32)mask);
        if (!name)
            continue;
        int n = std::snprintf(expected + used, sizeof(expected) - used, "%s%s",
                              used ? "|" : "", name);
        if (n < 0 || (size_t)n >= sizeof(expected) - used)
            break;
        used += (size_t)n;
    }
    Raise_Error("parameter %d has an invalid type '%s' ; expected: '%s'", (int)nparam,
                IdType2Name((SQUnsignedInteger32)argtype), expected);
}
