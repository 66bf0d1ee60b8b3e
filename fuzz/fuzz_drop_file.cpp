// Any bytes as a drop file of either kind and either character set: a
// drop file to describe, or a DropFileError; the first byte chooses.
#include <string>

#include "lines/door/drop_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const char* name = (data[0] & 1) != 0 ? "DOOR32.SYS" : (data[0] & 2) != 0 ? "DOOR.SYS" : "X";
    DropCharset charset = (data[0] & 4) != 0 ? DropCharset::Utf8 : DropCharset::Cp437;
    try {
        describe_drop_file(parse_drop_file(
            name, std::string(reinterpret_cast<const char*>(data) + 1, size - 1), charset));
    } catch (const DropFileError&) {
    }
    return 0;
}
