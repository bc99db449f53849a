#pragma once
// Transparent huge pages for the C library's heap. A tile's arrays on 4 KiB pages cost a page
// fault per page when first touched (several times dearer on a virtual machine) and a TLB miss
// per page in every pass over them. The C library backs its heap with huge pages only when told
// so as the process starts (tunable glibc.malloc.hugetlb), so the command is started by a small
// program that sets it.
#include <optional>
#include <string>

namespace vqr::host {

// The GLIBC_TUNABLES value to start the command with, given the current one (nullptr: unset) and
// the first line of /sys/kernel/mm/transparent_hugepage/enabled; nothing when the caller chose a
// setting of its own or the kernel gives huge pages either always or never.
std::optional<std::string> hugePageTunables(const char* current, const std::string& thpMode);

// Sets GLIBC_TUNABLES for the program this process starts next, where hugePageTunables() asks.
void askForHugePages();

}  // namespace vqr::host
