#include "file/huge_pages.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace vqr::host {

std::optional<std::string> hugePageTunables(const char* current, const std::string& thpMode) {
    const std::string now = current ? current : "";
    if (now.find("glibc.malloc.hugetlb") != std::string::npos) return std::nullopt;
    if (thpMode.find("[madvise]") == std::string::npos) return std::nullopt;
    return now.empty() ? std::string("glibc.malloc.hugetlb=1") : now + ":glibc.malloc.hugetlb=1";
}

void startWithHugePages(char** argv) {
    std::string mode;
    std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
    if (!in || !std::getline(in, mode)) return;
    const char* current = std::getenv("GLIBC_TUNABLES");
    const std::optional<std::string> wanted = hugePageTunables(current, mode);
    if (!wanted) return;
    const std::optional<std::string> before = current ? std::optional<std::string>(current) : std::nullopt;
    if (::setenv("GLIBC_TUNABLES", wanted->c_str(), 1) != 0) return;
    ::execv("/proc/self/exe", argv);
    // Not started again: the run goes on with 4 KiB pages.
    if (before) ::setenv("GLIBC_TUNABLES", before->c_str(), 1);
    else ::unsetenv("GLIBC_TUNABLES");
}

}  // namespace vqr::host
