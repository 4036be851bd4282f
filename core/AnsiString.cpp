/*
 * Cuts a raw buffer at its first zero byte. The view returned borrows that buffer, so it must not
 * outlive it.
 */
#include "core/AnsiString.h"

#include <cstring>

namespace bytefold {

std::string_view AnsiString::UpToZero(const void* data, std::size_t size) {
    if (!data || size == 0) return {};
    const auto* bytes = static_cast<const char*>(data);
    const void* zero = std::memchr(bytes, 0, size);
    const std::size_t n = zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - bytes) : size;
    return {bytes, n};
}

}  // namespace bytefold
