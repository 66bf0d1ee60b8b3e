// A header that includes the JSON library, so that the scan of headers
// must find this one.
#pragma once

#include <nlohmann/json.hpp>
