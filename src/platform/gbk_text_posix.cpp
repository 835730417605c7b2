#include <iconv.h>

#include <cerrno>

#include "platform/gbk_text.h"

namespace veldra::platform {

namespace {

// An iconv descriptor, closed on every path.
class GbkConverter {
public:
    GbkConverter() : cd_(::iconv_open("UTF-8", "GBK")) {}
    ~GbkConverter() {
        if (valid()) ::iconv_close(cd_);
    }
    GbkConverter(const GbkConverter&) = delete;
    GbkConverter& operator=(const GbkConverter&) = delete;
    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

}  // namespace

bool gbkToUtf8(std::string_view gbk, std::string& utf8) {
    GbkConverter converter;
    if (!converter.valid()) return false;
    // A GBK character takes 1 or 2 bytes and becomes at most 3 UTF-8 bytes.
    std::string out(gbk.size() * 3 + 1, '\0');
    char* in = const_cast<char*>(gbk.data());
    std::size_t inLeft = gbk.size();
    char* to = out.data();
    std::size_t toLeft = out.size();
    if (::iconv(converter.get(), &in, &inLeft, &to, &toLeft) == static_cast<std::size_t>(-1) ||
        inLeft != 0) {
        return false;
    }
    out.resize(out.size() - toLeft);
    utf8 = std::move(out);
    return true;
}

}  // namespace veldra::platform
