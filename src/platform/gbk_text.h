// GBK text as UTF-8: the one converter of the command-line tool's console
// and the simulator's page. The library itself never converts (it sends,
// prints and logs GBK bytes as they are), and the simulator must not link
// the library, so this is its own small library (veldra_gbk) that both link.
// One code page everywhere: GBK, Windows code page 936.
#pragma once

#include <string>
#include <string_view>

namespace veldra::platform {

// True with `utf8` set when all of `gbk` is GBK (ASCII included); false when
// a byte sequence is not, or the system has no GBK converter.
bool gbkToUtf8(std::string_view gbk, std::string& utf8);

}  // namespace veldra::platform
