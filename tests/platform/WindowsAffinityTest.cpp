// The cores of a process pinned to fewer than the machine has, on the real
// Windows API (as Wine provides it in the test leg).
#include "platform/Cores.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace qm::platform {
namespace {

TEST(UsableCores, FollowTheProcessAffinityMask) {
    DWORD_PTR process = 0, system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
    ASSERT_NE(process, 0u);
    EXPECT_GE(UsableCores(), 1u);
    const DWORD_PTR lowest = process & (~process + 1);
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), lowest));
    const unsigned pinned = UsableCores();
    SetProcessAffinityMask(GetCurrentProcess(), process);
    EXPECT_EQ(pinned, 1u);
}

} // namespace
} // namespace qm::platform
