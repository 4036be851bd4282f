#include "core/AnsiString.h"

#include <cstring>

namespace bytefold {

AnsiString AnsiString::FromBuffer(const void* data, std::size_t size) {
    if (!data || size == 0) return {};
    const auto* bytes = static_cast<const char*>(data);
    const void* zero = std::memchr(bytes, 0, size);
    const std::size_t n = zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - bytes) : size;
    return AnsiString(std::string_view(bytes, n));
}

}  // namespace bytefold
