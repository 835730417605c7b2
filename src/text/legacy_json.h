// JsonCpp's classic reader and styled writer are deprecated upstream, but
// their exact leniency and output format are what our files are written in.
// These aliases keep the deprecation notices in one place.
#pragma once

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
#include <json/json.h>

namespace veldra {
using ClassicJsonReader = Json::Reader;
using StyledJsonWriter = Json::StyledWriter;
}  // namespace veldra

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
