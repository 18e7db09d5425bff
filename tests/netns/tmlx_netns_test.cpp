// SPDX-License-Identifier: Apache-2.0
// Broadcast discovery in network namespaces made here: a host with two
// interfaces on two bridges and simulated printers behind them.
#include "netns/netns_test.h"

#include <qxnet/discovery.h>
#include <qxnet/status.h>
#include <qxnet/tmlx.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <thread>
#include <unistd.h>


namespace {

// Renders the address in the lower-case form used for "mac" in the simulator's JSON, so a found
// record can be compared with its configuration as plain text.
std::string mac(const nicInfoV4Rec &r) {
    // Six pairs of digits, five colons and the terminating null make 12 + 5 + 1 = 18 bytes.
    char b[18];
    std::snprintf(b, sizeof b, "%02x:%02x:%02x:%02x:%02x:%02x", r.hwAddr[0], r.hwAddr[1], r.hwAddr[2],
                  r.hwAddr[3], r.hwAddr[4], r.hwAddr[5]);
    return b;
}

class TmlxNetns : public qxtest::NetnsTest {
protected:
    void SetUp() override {
        NetnsTest::SetUp();
        // GTEST_SKIP leaves only the base SetUp, so without this check the code below would go on
        // to make namespaces.
        if (IsSkipped()) return;
        host_ = lab_.addNamespace("h");
        ASSERT_FALSE(host_.empty());
        br0_ = lab_.addBridge("a");
        br1_ = lab_.addBridge("b");
        ASSERT_FALSE(br0_.empty() || br1_.empty());
        ASSERT_TRUE(lab_.connect(host_, "eth0", "198.18.1.1/24", br0_));
        ASSERT_TRUE(lab_.connect(host_, "eth1", "198.18.2.1/24", br1_));
    }

    // A printer namespace with interfaces {name, cidr, bridge}.
    std::string printer(const std::string &name,
                        const std::vector<std::array<std::string, 3>> &links) {
        std::string ns = lab_.addNamespace(name);
        // EXPECT and not ASSERT here and below: a fatal assertion needs a function returning void,
        // and this one returns the name.
        EXPECT_FALSE(ns.empty());
        for (const auto &l : links) EXPECT_TRUE(lab_.connect(ns, l[0], l[1], l[2]));
        return ns;
    }

    // The printer search run inside the host namespace.
    qxStatus search(std::vector<nicInfoV4Rec> &found, uint32_t sendCount, TMLXContext **shared = nullptr,
                    std::function<void()> whileRunning = {}) {
        // Stays -1 when the namespace is not entered or the context is not made, so the caller
        // does not mistake that for a finished search.
        qxStatus st = -1;
        bool ran = lab_.runIn(host_, [&] {
            TMLXContext *ctx = nullptr;
            if (TMLXInit(&ctx, 0, kTMLXPort, kCmdSetPrinter, true) != kStatusOK) return;
            // Published before the helper starts, so whileRunning can use the pointer without
            // further synchronisation.
            if (shared) *shared = ctx;
            std::thread helper;
            // Started before the search because TMLXGetPrinterList holds this thread until it is
            // done.
            if (whileRunning) helper = std::thread(whileRunning);
            tmlxPrinterList *list = nullptr;
            st = TMLXGetPrinterList(ctx, &list, sendCount);
            // Joined before TMLXTerm because the helper may still be using the context; destroying
            // a joinable std::thread would also end the process.
            if (helper.joinable()) helper.join();
            // Read whatever the status is: FullListsSaySo expects kStatusListFull together with
            // 128 records. The records are copied out before the list is disposed of.
            if (list) {
                for (uint32_t i = 0; i < list->count; i++) found.push_back(list->printers[i].nicInfo);
                TMLXDisposePrinterList(list);
            }
            TMLXTerm(ctx);
        });
        EXPECT_TRUE(ran) << "could not enter the host namespace";
        return st;
    }

    std::string host_, br0_, br1_;
};

TEST_F(TmlxNetns, FindsEachPrinterInterfaceOnce) {
    std::string a = printer("pa", {{"eth0", "198.18.1.10/24", br0_}});
    std::string b = printer("pb", {{"eth0", "198.18.2.10/24", br1_}});
    // On both host networks: answers on both interfaces, found once.
    std::string c = printer("pc", {{"eth0", "198.18.1.20/24", br0_}, {"eth1", "198.18.2.20/24", br1_}});
    // Wired and wireless interface: two records.
    std::string d = printer("pd", {{"eth0", "198.18.1.30/24", br0_}, {"wlan0", "198.18.1.31/24", br0_}});
    // Printer c has two links in its namespace but one interface in this configuration, so one
    // record is expected for it. Printer d has two configured interfaces and gives two.
    startSim(R"({"printers":[
      {"netns":")" + a + R"(","nics":[{"mac":"02:00:00:00:00:0a","ip":"198.18.1.10"}]},
      {"netns":")" + b + R"(","nics":[{"mac":"02:00:00:00:00:0b","ip":"198.18.2.10"}]},
      {"netns":")" + c + R"(","nics":[{"mac":"02:00:00:00:00:0c","ip":"198.18.1.20"}]},
      {"netns":")" + d + R"(","nics":[{"mac":"02:00:00:00:00:0d","ip":"198.18.1.30"},
                                     {"mac":"02:00:00:00:01:0d","ip":"198.18.1.31","wireless":true}]}]})");

    std::vector<nicInfoV4Rec> found;
    ASSERT_EQ(search(found, 2), kStatusOK);
    // A multiset keeps duplicates: a printer listed twice would give six entries instead of five
    // and fail the comparison, where a set would hide it.
    std::multiset<std::string> macs;
    for (const auto &r : found) macs.insert(mac(r));
    EXPECT_EQ(macs, (std::multiset<std::string>{"02:00:00:00:00:0a", "02:00:00:00:00:0b", "02:00:00:00:00:0c",
                                                 "02:00:00:00:00:0d", "02:00:00:00:01:0d"}));
    for (const auto &r : found) {
        EXPECT_EQ(r.hwAddrSize, 6);
        EXPECT_EQ(r.ipAddr >> 16, qxtest::ipv4("198.18.0.0") >> 16) << "host order";
    }
}

TEST_F(TmlxNetns, SendCountZeroSendsNothing) {
    std::string a = printer("pa", {{"eth0", "198.18.1.10/24", br0_}});
    startSim(R"({"printers":[{"netns":")" + a + R"(","nics":[{"mac":"02:00:00:00:00:0a","ip":"198.18.1.10"}]}]})");
    std::vector<nicInfoV4Rec> found;
    EXPECT_EQ(search(found, 0), kStatusOK);
    EXPECT_TRUE(found.empty());
    std::vector<std::string> stats;
    ASSERT_TRUE(sim_.stats(stats));
    // An empty result could also come from lost replies; the simulator's own counter shows that no
    // request reached the printer.
    EXPECT_NE(stats[0].find("udp=0"), std::string::npos) << stats[0];
}

TEST_F(TmlxNetns, CancelReturnsWhatArrived) {
    std::string a = printer("pa", {{"eth0", "198.18.1.10/24", br0_}});
    startSim(R"({"printers":[{"netns":")" + a + R"(","nics":[{"mac":"02:00:00:00:00:0a","ip":"198.18.1.10"}]}]})");
    TMLXContext *ctx = nullptr;
    // Taken before the search and compared after the helper has been joined, so the helper's
    // polling and its pause count towards the measured time too.
    auto started = std::chrono::steady_clock::now();
    std::vector<nicInfoV4Rec> found;
    // Runs on the helper thread while the search blocks. It captures ctx by reference, and
    // search() fills that in before starting the thread.
    qxStatus st = search(found, 1, &ctx, [&] {
        // Once the printer has heard the request, its reply is on the way.
        for (int i = 0; i < 400; i++) {
            // Polls up to 400 times with 10 ms between tries, about 4 s at least. When that runs
            // out the cancel is still sent, so the search is not left waiting for it.
            std::vector<std::string> stats;
            if (sim_.stats(stats) && stats[0].find("udp=0") == std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The counter shows that the request arrived, not that the reply has been received, so the
        // reply gets 100 ms to reach the search before the cancel.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        TMLXCancelPrinterList(ctx);
    });
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(st, kStatusOK);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(mac(found[0]), "02:00:00:00:00:0a");
    // Cancelled: it did not wait for the end of the collection window.
    EXPECT_LT(took, std::chrono::milliseconds(kTMLXSearchTime));
    // A cancel after the search is harmless.
    EXPECT_EQ(TMLXCancelPrinterList(ctx), kStatusOK);
}

TEST_F(TmlxNetns, BadReplyOnOneInterfaceLeavesTheOther) {
    std::string a = printer("pa", {{"eth0", "198.18.1.10/24", br0_}});
    std::string b = printer("pb", {{"eth0", "198.18.2.10/24", br1_}});
    // Only pb has a fault, and it sits behind the host's eth1, so the good reply and the bad one
    // come in by different interfaces.
    startSim(R"({"printers":[
      {"netns":")" + a + R"(","nics":[{"mac":"02:00:00:00:00:0a","ip":"198.18.1.10"}]},
      {"netns":")" + b + R"(","nics":[{"mac":"02:00:00:00:00:0b","ip":"198.18.2.10"}],"faults":"word"}]})");
    std::vector<nicInfoV4Rec> found;
    // The bad reply neither turns the status into an error nor costs the record of pa.
    ASSERT_EQ(search(found, 1), kStatusOK);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(mac(found[0]), "02:00:00:00:00:0a");
}

}  // namespace

// A printer reporting more interfaces than a list's room: the fixed lists
// keep the first 128 and say kStatusListFull; the CLI tells how many there were.
TEST_F(TmlxNetns, FullListsSaySo) {
    std::string p = printer("pf", {{"eth0", "198.18.1.10/24", br0_}});
    std::string nics = R"({"mac":"02:00:00:00:00:00","ip":"198.18.1.10"})";
    // Adds 129 interfaces to the first one, 130 in all, each with its own MAC so that none are
    // merged. The last, i = 129, gets 02:00:00:00:00:81 and 198.18.3.130. The leading comma in the
    // format joins each entry to the one before.
    for (int i = 1; i < 130; i++) {
        char m[64];
        std::snprintf(m, sizeof m, R"(,{"mac":"02:00:00:00:%02x:%02x","ip":"198.18.3.%d"})", i / 256, i % 256,
                      i % 250 + 1);
        nics += m;
    }
    startSim(R"({"printers":[{"netns":")" + p + R"(","nics":[)" + nics + "]}]}");

    std::vector<nicInfoV4Rec> found;
    EXPECT_EQ(search(found, 1), kStatusListFull);
    EXPECT_EQ(found.size(), 128u);

    bool ran = lab_.runIn(host_, [&] {
        targetList *list = nullptr;
        EXPECT_EQ(MakePrinterList(&list, kSearchNetwork, false, false, false, nullptr, nullptr, 1), kStatusListFull);
        // Leaves only the lambda, before the null list would be dereferenced.
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->count, 128u);
        // Counts what was found, not what was kept: 130 against the 128 in the list.
        EXPECT_EQ(MakePrinterList_NetworkFound(), 130u);
        DisposePrinterList(list);
    });
    EXPECT_TRUE(ran);

    std::string cmd = "ip netns exec " + host_ + " " + qxtest::simulatorPath();
    // The CLI is taken from the simulator's folder by swapping the file name. rfind picks the last
    // match, so a folder of the same name earlier in the path is left alone.
    cmd.replace(cmd.rfind("qxnet-printer-sim"), std::string("qxnet-printer-sim").size(), "qxnet");
    std::string out;
    if (FILE *f = popen((cmd + " discover --network 2>&1").c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        // pclose gives the wait status, where 0 means a normal exit with code 0: a full list is
        // not a failure for the CLI.
        EXPECT_EQ(pclose(f), 0) << out;
    }
    // If popen failed, out is still empty and this check fails. Only the last 400 characters are
    // printed on failure.
    EXPECT_NE(out.find("128 of 130 listed"), std::string::npos) << out.substr(out.size() > 400 ? out.size() - 400 : 0);
}
