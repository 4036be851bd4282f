/*
 * Reads the link through the error_code overload, so failure gives an empty string, not an
 * exception.
 */
#include "core/Executable.h"

#include <filesystem>
#include <system_error>

namespace bytefold {

std::string ExecutablePath() {
    std::error_code ec;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : path.string();
}

}  // namespace bytefold
