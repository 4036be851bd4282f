// What the program may still take, read off a tree the fuzzer writes: /proc/meminfo,
// /proc/self/mountinfo, /proc/self/cgroup and a group's files in v2 and v1, each any bytes. The
// budget is never negative, and the groups can only lower it: with the mounts taken away (the
// machine alone) it is never less.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/MemoryBudget.h"

namespace {

// The files the input's parts go to, in order; the parts are separated by zero bytes.
constexpr const char* kFiles[] = {
    "proc/meminfo",
    "proc/self/mountinfo",
    "proc/self/cgroup",
    "sys/fs/cgroup/g/memory.max",
    "sys/fs/cgroup/g/memory.current",
    "sys/fs/cgroup/g/memory.stat",
    "sys/fs/cgroup/memory.max",
    "sys/fs/cgroup/memory/g/memory.limit_in_bytes",
    "sys/fs/cgroup/memory/g/memory.usage_in_bytes",
    "sys/fs/cgroup/memory/g/memory.stat",
};

const std::string& Root() {
    static const std::string root = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "bytefold-budget-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        for (const char* file : kFiles) std::filesystem::create_directories((std::filesystem::path(pattern) / file).parent_path());
        return pattern;
    }();
    return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& root = Root();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    for (const char* file : kFiles) {
        const std::string path = root + "/" + file;
        if (input.empty()) {
            std::filesystem::remove(path);
            continue;
        }
        const std::size_t end = input.find('\0');
        std::ofstream(path, std::ios::binary | std::ios::trunc) << input.substr(0, end);
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    }
    const bytefold::Pos budget = bytefold::MemoryBudget(root);
    std::filesystem::remove(root + "/proc/self/mountinfo");
    const bytefold::Pos machine = bytefold::MemoryBudget(root);
    if (budget < 0 || budget > machine) {
        std::fprintf(stderr, "budget %lld, the machine alone %lld\n", static_cast<long long>(budget), static_cast<long long>(machine));
        std::abort();
    }
    return 0;
}
