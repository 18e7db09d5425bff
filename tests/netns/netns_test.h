// SPDX-License-Identifier: Apache-2.0
// A test in network namespaces of its own, with a simulator: skips itself
// where namespaces cannot be made (not root, no `ip`), and removes the
// namespaces and stops the simulator on every way out. A derived SetUp
// calls NetnsTest::SetUp() first and returns when IsSkipped().
#pragma once

#include "netns/netns_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qxtest {

class NetnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!canUseNetns(why)) GTEST_SKIP() << why;
    }
    void TearDown() override {
        sim_.stop();
        lab_.cleanup();
    }
    // The simulator with the printers of `config` (JSON); fails the test
    // when it does not get ready.
    void startSim(const std::string &config, const std::vector<std::string> &args = {}) {
        std::string err;
        ASSERT_TRUE(startWithConfig(sim_, config, err, args)) << err;
    }

    NetnsLab lab_;
    SimProcess sim_;
};

}  // namespace qxtest
