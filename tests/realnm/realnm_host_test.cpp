// SPDX-License-Identifier: Apache-2.0
// The host layer through the product's NetworkManager back-end against the
// real daemon (real_nm.h): checkpoints, the daemon's own rollback when the
// client is killed, SCUtil's reads and writes as nmcli sees them, and the
// CLI's Wi-Fi answers on a computer without a Wi-Fi device.
#include "real_nm.h"
#include "platform/wifi/wifi_backend.h"

#include <qxnet/host.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using qxtest::RealNM;

namespace {

const char *kGetProp = "org.freedesktop.DBus.Properties.Get";

class RealNMHost : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        bool skip = false;
        nm = RealNM::start({}, why, skip);
        if (!nm && skip) GTEST_SKIP() << why;
        ASSERT_TRUE(nm) << why;
        backend = qx::wifi::makeNMBackend();
        ASSERT_TRUE(backend) << "the product's back-end does not reach the daemon";
        qx::wifi::setBackend(backend);
    }
    void TearDown() override {
        qx::wifi::setBackend(nullptr);
        backend.reset();
        nm.reset();
    }

    // The daemon's checkpoints (object paths).
    std::vector<std::string> checkpoints() const {
        auto r = nm->run({"gdbus", "call", "--system", "-d", "org.freedesktop.NetworkManager", "-o",
                          "/org/freedesktop/NetworkManager", "-m", kGetProp, "org.freedesktop.NetworkManager",
                          "Checkpoints"},
                         {}, 30, false);
        std::vector<std::string> out;
        for (size_t at = r.out.find("/Checkpoint/"); at != std::string::npos; at = r.out.find("/Checkpoint/", at + 1)) {
            size_t end = r.out.find('\'', at);
            out.push_back("/org/freedesktop/NetworkManager" + r.out.substr(at, end - at));
        }
        return out;
    }
    std::string checkpointProperty(const std::string &path, const std::string &name) const {
        return nm->run({"gdbus", "call", "--system", "-d", "org.freedesktop.NetworkManager", "-o", path, "-m",
                        kGetProp, "org.freedesktop.NetworkManager.Checkpoint", name},
                       {}, 30, false)
            .out;
    }
    // A second profile on w0 with a fixed address: it activates at once.
    void addCafe() {
        ASSERT_EQ(nm->nmcli({"connection", "add", "type", "ethernet", "con-name", "Cafe", "ifname", "w0",
                             "ipv4.method", "manual", "ipv4.addresses", "198.18.60.50/24", "ipv6.method",
                             "disabled", "connection.autoconnect", "no"})
                      .status,
                  0);
    }
    void activateCafe() {
        auto r = nm->nmcli({"--wait", "60", "connection", "up", "Cafe"});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(RealNM::waitFor([&] { return nm->activeProfile() == "Cafe"; }, 60s));
    }
    bool hasProfile(const std::string &name) const {
        auto p = nm->profiles();
        return std::find(p.begin(), p.end(), name) != p.end();
    }

    std::unique_ptr<RealNM> nm;
    std::shared_ptr<qx::wifi::Backend> backend;
};

// Create on the device, a change, rollback: the home profile is back with
// its DHCP address and the profile made after the checkpoint is gone. Then
// adjust and destroy; a checkpoint that is gone is refused.
TEST_F(RealNMHost, CheckpointCreateRollbackAdjustDestroy) {
    auto cp = backend->checkpointCreate({"w0"}, 0);
    ASSERT_TRUE(cp) << "the daemon refused the checkpoint" << nm->log();
    EXPECT_EQ(checkpoints(), std::vector<std::string>{cp->id});
    EXPECT_NE(checkpointProperty(cp->id, "Devices").find("/Devices/"), std::string::npos);
    addCafe();
    activateCafe();
    EXPECT_TRUE(backend->checkpointRollback(*cp));
    EXPECT_TRUE(nm->homeIsBack(60s)) << nm->activeProfile() << " " << nm->address();
    EXPECT_FALSE(hasProfile("Cafe"));
    EXPECT_TRUE(checkpoints().empty());
    EXPECT_FALSE(backend->checkpointRollback(*cp));
    EXPECT_FALSE(backend->checkpointDestroy(*cp));
    EXPECT_FALSE(backend->checkpointAdjustRollbackTimeout(*cp, 30));

    auto cp2 = backend->checkpointCreate({"w0"}, 600);
    ASSERT_TRUE(cp2);
    EXPECT_NE(checkpointProperty(cp2->id, "RollbackTimeout").find("600"), std::string::npos);
    EXPECT_TRUE(backend->checkpointAdjustRollbackTimeout(*cp2, 900));
    // Adjusting counts from the call; the property keeps the new length.
    EXPECT_NE(checkpointProperty(cp2->id, "RollbackTimeout").find("900"), std::string::npos);
    addCafe();
    EXPECT_TRUE(backend->checkpointDestroy(*cp2));
    EXPECT_TRUE(checkpoints().empty());
    EXPECT_TRUE(hasProfile("Cafe"));  // destroyed, not rolled back
    EXPECT_EQ(nm->activeProfile(), "HomeNet");
}

// An interface the daemon does not know never becomes an empty device
// list, which the daemon takes as every device.
TEST_F(RealNMHost, NoCheckpointForAnUnknownInterface) {
    auto cp = backend->checkpointCreate({"nosuch0"}, 0);
    EXPECT_FALSE(cp) << "a checkpoint of " << checkpointProperty(cp->id, "Devices");
    if (cp) backend->checkpointDestroy(*cp);
}

// A client that holds a checkpoint and is killed: the daemon rolls back by
// itself when the time-out passes, not when the client dies.
TEST_F(RealNMHost, DaemonRollsBackAfterTheClientIsKilled) {
    qxtest::Proc child;
    const std::string out = nm->dir() + "/child.out";
    ASSERT_TRUE(child.start({"/proc/self/exe"}, {"QXNET_REALNM_CHILD=checkpoint", "QXNET_WIFI_BACKEND=nm"}, out,
                            nm->dir() + "/child.err"));
    auto ready = [&] {
        std::ifstream in(out);
        std::string l;
        return std::getline(in, l) && l.rfind("checkpoint ", 0) == 0;
    };
    ASSERT_TRUE(RealNM::waitFor([&] { return ready() || !child.running(); }, 60s));
    ASSERT_TRUE(ready()) << "the child took no checkpoint";
    addCafe();
    activateCafe();
    child.signal(SIGKILL);
    EXPECT_EQ(child.wait(30s), 128 + SIGKILL);
    // Killed: Cafe is still up until the time-out (8 s from the creation).
    EXPECT_EQ(checkpoints().size(), 1u);
    EXPECT_TRUE(nm->homeIsBack(90s)) << nm->activeProfile() << nm->log();
    EXPECT_FALSE(hasProfile("Cafe"));
    EXPECT_TRUE(checkpoints().empty());
}

// SCUtil's view of the daemon, and its writes as nmcli reads them back.
TEST_F(RealNMHost, SCUtilReadsAndWritesTheDaemonsProfiles) {
    const auto before = std::chrono::system_clock::now();
    EXPECT_EQ(qx::SCUtil::copyWithServiceIDAtInterfaceName(std::string("w0")), nm->homeUUID());
    addCafe();  // a second profile bound to w0
    EXPECT_EQ(qx::SCUtil::copyWithEthernetInterfaceNames(), std::vector<std::string>{"w0"});

    // The lease start: expiry - lease time of the daemon's DHCP options.
    auto lease = qx::SCUtil::copyWithDHCPInfoGetLeaseStartTimeAtInterface("w0");
    ASSERT_TRUE(lease);
    std::string dhcp = nm->get({"-g", "DHCP4.OPTION", "device", "show", "w0"});
    auto option = [&](const std::string &key) {
        size_t at = dhcp.find(key + " = ");
        return at == std::string::npos ? -1LL : std::atoll(dhcp.c_str() + at + key.size() + 3);
    };
    EXPECT_EQ(std::chrono::system_clock::to_time_t(*lease), option("expiry") - option("dhcp_lease_time")) << dhcp;
    EXPECT_LE(*lease, std::chrono::system_clock::now());
    EXPECT_GE(*lease, before - 300s);  // leased when the fixture started

    // Proxies: a PAC configuration.
    qx::Dictionary pac = {{"ProxyAutoConfigEnable", 1},
                          {"ProxyAutoConfigURLString", "http://198.18.60.1/wpad.dat"},
                          {"HTTPSEnable", 1}};
    EXPECT_EQ(qx::SCUtil::setHTTPSEnableAtInterface(&pac, "w0"), 0);
    EXPECT_EQ(nm->get({"-g", "proxy.method,proxy.pac-url", "connection", "show", "HomeNet"}),
              "auto\nhttp://198.18.60.1/wpad.dat");
    auto proxies = qx::SCUtil::copyWithProxiesAtInterfaceName("w0");
    EXPECT_EQ(proxies[qx::SCUtil::serviceProxiesSetupKey(nm->homeUUID())]["ProxyAutoConfigURLString"],
              "http://198.18.60.1/wpad.dat");
    qx::Dictionary off = {{"ProxyAutoConfigEnable", 0}};
    EXPECT_EQ(qx::SCUtil::setHTTPSEnableAtInterface(&off, "w0"), 0);
    EXPECT_EQ(nm->get({"-g", "proxy.method", "connection", "show", "HomeNet"}), "none");

    // ConfigMethod: Off, then DHCP again.
    qx::Dictionary offMethod = {{"ConfigMethod", "Off"}}, dhcpMethod = {{"ConfigMethod", "DHCP"}};
    EXPECT_EQ(qx::SCUtil::setConfigMethodAtInterface(&offMethod, "w0"), 0);
    EXPECT_EQ(nm->get({"-g", "ipv4.method", "connection", "show", "HomeNet"}), "disabled");
    EXPECT_EQ(qx::SCUtil::setConfigMethodAtInterface(&dhcpMethod, "w0"), 0);
    EXPECT_EQ(nm->get({"-g", "ipv4.method", "connection", "show", "HomeNet"}), "auto");
    // Manual with no address to take: refused, or written with one; never
    // reported done while the daemon kept something else.
    qx::Dictionary manual = {{"ConfigMethod", "Manual"}};
    int32_t st = qx::SCUtil::setConfigMethodAtInterface(&manual, "w0");
    std::string method = nm->get({"-g", "ipv4.method,ipv4.addresses", "connection", "show", "HomeNet"});
    if (st == 0)
        EXPECT_EQ(method.rfind("manual\n198.18.60.", 0), 0u) << method;
    else
        EXPECT_EQ(method, "auto") << method;

    // Service order: reversed, read back; then the old order again.
    auto order = qx::SCUtil::copyWithServiceOrderOfNetwork();
    ASSERT_TRUE(order);
    ASSERT_EQ(order->size(), 2u);
    std::vector<std::string> reversed(order->rbegin(), order->rend());
    qx::Dictionary global = {{qx::SCUtil::kServiceOrder, reversed}};
    EXPECT_EQ(qx::SCUtil::setServiceOrderOfInterface(&global), 0);
    EXPECT_EQ(qx::SCUtil::copyWithServiceOrderOfNetwork(), reversed);
    qx::Dictionary back = {{qx::SCUtil::kServiceOrder, *order}};
    EXPECT_EQ(qx::SCUtil::setServiceOrderOfInterface(&back), 0);
    EXPECT_EQ(qx::SCUtil::copyWithServiceOrderOfNetwork(), *order);
}

// No Wi-Fi device, one Wi-Fi profile bound to no interface.
TEST_F(RealNMHost, CliWifiWithoutAWifiDevice) {
    ASSERT_EQ(nm->nmcli({"connection", "add", "type", "wifi", "con-name", "CafeWifi", "ssid", "CafeWifi",
                         "connection.autoconnect", "no"})
                  .status,
              0);
    const std::string qxnet = qxtest::binPath("qxnet");
    auto known = nm->run({qxnet, "wifi", "known"}, {"QXNET_WIFI_BACKEND=nm"});
    EXPECT_EQ(known.status, 0) << known.err;
    EXPECT_NE(known.out.find("CafeWifi"), std::string::npos) << known.out;
    auto wifi = nm->run({qxnet, "wifi"}, {"QXNET_WIFI_BACKEND=nm"});
    EXPECT_EQ(wifi.out.find("radio off"), std::string::npos) << wifi.out;
    EXPECT_NE(wifi.out.find("no Wi-Fi device"), std::string::npos) << wifi.out;
}

// The child of DaemonRollsBackAfterTheClientIsKilled: a checkpoint of w0
// with an 8 s time-out, then nothing until it is killed.
int checkpointChild() {
    auto b = qx::wifi::makeNMBackend();
    auto cp = b ? b->checkpointCreate({"w0"}, 8) : std::nullopt;
    if (!cp) return 1;
    std::printf("checkpoint %s\n", cp->id.c_str());
    std::fflush(stdout);
    for (;;) pause();
}

}  // namespace

int main(int argc, char **argv) {
    if (const char *child = std::getenv("QXNET_REALNM_CHILD"); child && std::string(child) == "checkpoint")
        return checkpointChild();
    ::testing::InitGoogleTest(&argc, argv);
    if (geteuid() != 0) {
        std::printf("skipped: a real NetworkManager in namespaces needs root\n");
        return 77;
    }
    return RUN_ALL_TESTS();
}
