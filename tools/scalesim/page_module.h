// The live page as a module of its own (veldra-sim-page.so), for a program
// that should map cpp-httplib, and the TLS and compression libraries it
// links, only when it serves the page: `veldra sim --http` loads it, every
// other run of `veldra` starts without them. The module needs nothing of
// the program that loads it: it calls back only through PageSource.
#pragma once

#include <string>

#include "http_page.h"
#include "page_source.h"

namespace veldra::sim {

// Its one export. The number goes up with every change to PageSource,
// LivePage or the types they pass, so that a program never binds a module
// built from other headers.
inline constexpr char kPageModuleEntry[] = "veldra_sim_open_page_1";

// The export's type: a page serving `source` on 127.0.0.1:port (0: a free
// port), owned by the caller (delete it before the module is unloaded); or
// null with `error` set when it cannot listen.
using OpenPageFunction = LivePage* (*)(PageSource* source, int port, std::string* error) noexcept;

}  // namespace veldra::sim
