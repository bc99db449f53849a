/*
 * Tests hugePageTunables, which takes the current tunables string (null when unset) and the
 * kernel's huge page mode line, whose bracketed word is the active mode.
 */
#include <gtest/gtest.h>

#include "file/huge_pages.h"

namespace vqr::host {
namespace {

TEST(HugePages, AskedOnlyWhenTheKernelGivesThemOnRequestAndTheCallerChoseNothing) {
    const std::string madvise = "always [madvise] never";
    struct Case {
        const char* current;
        std::string mode;
        std::optional<std::string> wanted;
    } cases[] = {
        {nullptr, madvise, "glibc.malloc.hugetlb=1"},
        {"", madvise, "glibc.malloc.hugetlb=1"},
        {"glibc.malloc.arena_max=1", madvise, "glibc.malloc.arena_max=1:glibc.malloc.hugetlb=1"},
        {"glibc.malloc.hugetlb=0", madvise, std::nullopt},  // the caller's choice, and no second start
        {"glibc.malloc.hugetlb=1", madvise, std::nullopt},
        {nullptr, "[always] madvise never", std::nullopt},
        {nullptr, "always madvise [never]", std::nullopt},
        {nullptr, "", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hugePageTunables(c.current, c.mode), c.wanted) << (c.current ? c.current : "(unset)") << " / " << c.mode;
}

}  // namespace
}  // namespace vqr::host
