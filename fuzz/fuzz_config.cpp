// Any text as pelorand.toml: either a configuration or a ConfigError.
#include <string>

#include "system/system_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        SystemConfig config = parse_config(std::string(reinterpret_cast<const char*>(data), size), "f");
        ConfigRecord record;
        fill_config_record(config, "/s", record);
        limits_table(config);
    } catch (const ConfigError&) {
    }
    return 0;
}
