// A simulated network installed for one test, removed after it.
#pragma once

#include "platform/wifi/sim_wifi.h"

#include <gtest/gtest.h>

#include <memory>

// Gives each test its own simulated Wi-Fi backend, installed process-wide by SetUp and removed by
// TearDown. A fixture that overrides these must call the base versions, and SetUp has to come
// first because sim is null until then.
class SimNetTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim = std::make_shared<qx::wifi::SimWifi>();
        qx::wifi::setBackend(sim);
    }
    void TearDown() override { qx::wifi::setBackend(nullptr); }

    static qx::WifiNetwork ap(const std::string &ssid, const std::string &bssid, int32_t security,
                              uint8_t strength = 50, uint32_t channel = 6) {
        qx::WifiNetwork n;
        n.ssid = ssid;
        n.bssid = bssid;
        n.security = security;
        n.strength = strength;
        n.channel = channel;
        n.frequency = 2437;
        return n;
    }

    std::shared_ptr<qx::wifi::SimWifi> sim;
};
