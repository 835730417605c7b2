/*
 * Converts through UTF-16 in two steps, each a sizing call without a buffer and then a filling
 * call, and leaves `utf8` untouched on failure.
 */
#include <windows.h>

#include <climits>

#include "platform/gbk_text.h"

namespace veldra::platform {

namespace {
constexpr UINT kGbkCodePage = 936;
}  // namespace

bool gbkToUtf8(std::string_view gbk, std::string& utf8) {
    // MultiByteToWideChar fails on a length of 0, so empty text is answered here as a success.
    if (gbk.empty()) {
        utf8.clear();
        return true;
    }
    if (gbk.size() > static_cast<std::size_t>(INT_MAX)) return false;
    const int length = static_cast<int>(gbk.size());
    // With MB_ERR_INVALID_CHARS a malformed sequence gives 0 here instead of a substitute
    // character.
    const int wide =
        ::MultiByteToWideChar(kGbkCodePage, MB_ERR_INVALID_CHARS, gbk.data(), length, nullptr, 0);
    if (wide <= 0) return false;
    std::wstring utf16(static_cast<std::size_t>(wide), L'\0');
    ::MultiByteToWideChar(kGbkCodePage, MB_ERR_INVALID_CHARS, gbk.data(), length, utf16.data(),
                          wide);
    const int bytes =
        ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), wide, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return false;
    std::string out(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), wide, out.data(), bytes, nullptr, nullptr);
    utf8 = std::move(out);
    return true;
}

}  // namespace veldra::platform
