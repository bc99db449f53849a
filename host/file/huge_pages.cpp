/*
 * Adds glibc's malloc huge-page tunable to GLIBC_TUNABLES when the kernel offers transparent huge
 * pages in madvise mode and the variable does not already set that tunable.
 */
#include "file/huge_pages.h"

#include <cstdlib>
#include <fstream>

namespace vqr::host {

std::optional<std::string> hugePageTunables(const char* current, const std::string& thpMode) {
    const std::string now = current ? current : "";
    if (now.find("glibc.malloc.hugetlb") != std::string::npos) return std::nullopt;
    if (thpMode.find("[madvise]") == std::string::npos) return std::nullopt;
    // Appends to existing tunables: "glibc.malloc.arena_max=2" becomes
    // "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1".
    return now.empty() ? std::string("glibc.malloc.hugetlb=1") : now + ":glibc.malloc.hugetlb=1";
}

void askForHugePages() {
    std::string mode;
    std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
    if (!in || !std::getline(in, mode)) return;
    const std::optional<std::string> wanted = hugePageTunables(std::getenv("GLIBC_TUNABLES"), mode);
    if (wanted) ::setenv("GLIBC_TUNABLES", wanted->c_str(), 1);  // without it, the run has 4 KiB pages
}

}  // namespace vqr::host
