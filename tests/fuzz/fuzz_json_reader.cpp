// The JSON reader on arbitrary bytes: any encoding, any nesting, any length.
#include "vantu/input/json_reader.h"
#include "vantu/input/json_writer.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    JsonReader reader;
    QByteArray const bytes(reinterpret_cast<char const*>(data), static_cast<int>(size));
    if (reader.Parse(bytes)) {
        // What was read can be written and read back.
        JsonWriter writer;
        writer.Write(reader.GetResult());
        JsonReader again;
        if (!again.ParseString(writer.GetResult()))
            __builtin_trap();
    } else if (!reader.GetErrorString().contains(QLatin1String(" at line "))) {
        __builtin_trap();
    }
    return 0;
}
