#include "cli/CtlJson.h"

std::string CtlJson::Dump(const Value& value)
{
    const std::string text = value.dump(-1, ' ', false, Value::error_handler_t::replace);
    // The library keeps DEL as it is. In its output that byte stands only for itself inside a
    // string (UTF-8 uses it in no longer sequence), so it is escaped here.
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
    {
        if (c == '\x7f')
            out += "\\u007f";
        else
            out += c;
    }
    return out;
}
