// SPDX-License-Identifier: Apache-2.0
// A simulated network installed for one test, removed after it.
#pragma once

#include "platform/wifi/sim_wifi.h"

#include <gtest/gtest.h>

#include <memory>

// Gives each test a fresh simulated Wi-Fi backend: SetUp installs it through the global setter and
// TearDown passes null to take it out, so a fixture that overrides either must call the base
// version to keep the pair.
class SimNetTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim = std::make_shared<qx::wifi::SimWifi>();
        qx::wifi::setBackend(sim);
    }
    void TearDown() override { qx::wifi::setBackend(nullptr); }

    static qx::WifiNetwork ap(const std::string &ssid, const std::string &bssid, int32_t security,
                              uint8_t strength = 50, uint32_t channel = 6) {
        return qx::wifi::SimWifi::accessPoint(ssid, bssid, security, strength, channel);
    }

    std::shared_ptr<qx::wifi::SimWifi> sim;
};
