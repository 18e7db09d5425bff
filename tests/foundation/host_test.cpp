// SPDX-License-Identifier: Apache-2.0
#include <qxnet/util.h>

#include "foundation/internal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <pwd.h>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>

namespace {
// Stops at a zero unit or after n units, whichever comes first. The cast keeps only the low byte,
// so the result is right for plain ASCII names only.
std::string narrow(const uint16_t *u, size_t n) {
    std::string s;
    for (size_t i = 0; i < n && u[i]; ++i) s.push_back(char(u[i]));
    return s;
}
}  // namespace

TEST(HostIdentity, UserAndMachineName) {
    uint16_t out[64];
    // The size is given in bytes: 128 here, for 64 units.
    ASSERT_EQ(z_getUserName(out, sizeof out), 0);
    passwd *pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(narrow(out, 64), pw->pw_name);

    uint16_t tiny[2] = {0x7777, 0x7777};
    z_getUserName(tiny, 2);  // one unit of room, no terminator
    EXPECT_EQ(tiny[1], 0x7777);

    ASSERT_EQ(z_getMachineName(out, sizeof out), 0);
    char host[256] = {};
    // The byte held back stays zero, so host is terminated even if the name is cut short.
    gethostname(host, sizeof host - 1);
    std::string name = narrow(out, 64);
    // /bin/hostname's output keeps its line end.
    if (access("/bin/hostname", X_OK) == 0)
        EXPECT_EQ(name, std::string(host) + "\n");
    else
        EXPECT_EQ(name, host);
}

TEST(HostIdentity, SysVersionPacksKernelRelease) {
    utsname u{};
    ASSERT_EQ(uname(&u), 0);
    unsigned a, b, c;
    ASSERT_EQ(std::sscanf(u.release, "%u.%u.%u", &a, &b, &c), 3);
    uint32_t v = getSysVersion();
    // Each decimal digit gets four bits: 6.8.12 packs to 0x60812. The major number keeps its last
    // digit only, so 10 would read as 0, and the patch number its last two.
    EXPECT_EQ((v >> 16) & 0xF, a % 10);
    EXPECT_EQ(((v >> 12) & 0xF) * 10 + ((v >> 8) & 0xF), b);
    EXPECT_EQ(((v >> 4) & 0xF) * 10 + (v & 0xF), c % 100);
}

TEST(HostIdentity, AppNameAndDemo) {
    char out[64];
    ASSERT_TRUE(getAppName(out, sizeof out, false, false));
    // This has to come before qxnet_set_app_name, since it expects the name of the running
    // program.
    EXPECT_STREQ(out, program_invocation_short_name);
    qxnet_set_app_name("Setup", "Einrichtung");
    ASSERT_TRUE(getAppName(out, sizeof out, false, true));
    EXPECT_STREQ(out, "Einrichtung");
    ASSERT_TRUE(getAppName(out, sizeof out, true, false));
    // With the third argument true, the result starts with a length byte, 5 for "Setup", followed
    // by the characters.
    EXPECT_EQ(out[0], 5);
    EXPECT_EQ(std::string(out + 1, 5), "Setup");
    char small[4];
    ASSERT_TRUE(getAppName(small, sizeof small, false, false));
    // Four bytes hold three characters and the terminator, so the name is cut.
    EXPECT_STREQ(small, "Set");
    qxnet_set_app_name(nullptr, nullptr);

    EXPECT_FALSE(isDemoMode());
    gDemo = 1;
    EXPECT_TRUE(isDemoMode());
    // gDemo is global, so it is put back for other tests in the same process.
    gDemo = 0;
}
