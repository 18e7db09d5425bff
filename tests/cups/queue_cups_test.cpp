// SPDX-License-Identifier: Apache-2.0
// qxnet queue against a real cupsd and a real IPP Everywhere printer, in
// namespaces made here (cups_world.h). One world for the whole suite: the
// rows run in order on it.
#include "cups/cups_world.h"

#include <cups/raster.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <thread>

using nlohmann::json;
using Policy = qxtest::CupsWorld::Policy;

namespace {

// Kept at file scope because the suite's static setup fills these once and every test's SetUp()
// reads them afterwards.
std::unique_ptr<qxtest::CupsWorld> gWorld;
std::string gWhy;
// Separates a machine that cannot host the world, where the tests skip, from a world that should
// have come up and did not, where they fail.
bool gHostable = false;

// Starts one world before the first test and drops it after the last. Queues therefore outlive a
// test: each one that adds a queue must also remove it, because others expect an empty list or
// exactly one entry.
class QueueCups : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gWorld = qxtest::CupsWorld::start(gWhy, gHostable); }
    static void TearDownTestSuite() { gWorld.reset(); }
    void SetUp() override {
        // No world and not hostable means a skip. No world on a hostable machine falls through to
        // the assertion below, so a broken cupsd start is not hidden as a skip.
        if (!gWorld && !gHostable) GTEST_SKIP() << gWhy;
        ASSERT_TRUE(gWorld) << gWhy;
    }
    qxtest::CupsWorld &w() { return *gWorld; }
    // Asks qxnet itself, as root, for the queues of the server with the given policy. Output that
    // is not a JSON object gives an empty array, which would look like "no queues"; the check of
    // the exit code is there to make a failed listing visible.
    json queues(Policy p = Policy::Open) {
        auto r = w().qxnet({"--json", "queue", "list"}, p);
        EXPECT_EQ(r.exit, 0) << r.out << r.err;
        json d = json::parse(r.out, nullptr, false);
        return d.is_object() ? d.value("queues", json::array()) : json::array();
    }
};

const std::string kPrinter = qxtest::CupsWorld::kPrinter;
// The space in "QX 1000" becomes an underscore and the serial QXS0201 follows after another one.
const std::string kName = "QX_1000_QXS0201";  // from the model and serial the printer reports

// One A4 page of PWG raster, 300 dpi grey, with a black band.
std::string writePage(const std::string &path) {
    // Truncation matters: the size of this file is later compared with what arrives, and bytes
    // left from a longer file would be counted too.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    cups_raster_t *r = cupsRasterOpen(fd, CUPS_RASTER_WRITE_PWG);
    cups_page_header2_t h;
    // The header decides the sizes the loop below relies on: 210 mm at 300 dpi is about 2480
    // pixels, and at 8 bits of grey that is as many bytes per line.
    cupsRasterInitPWGHeader(&h, pwgMediaForPWG("iso_a4_210x297mm"), "sgray_8", 300, 300, "one-sided", nullptr);
    cupsRasterWriteHeader2(r, &h);
    std::vector<unsigned char> line(h.cupsBytesPerLine);
    // The stream has to carry exactly the number of lines the header announces, otherwise the page
    // is incomplete for its reader.
    for (unsigned y = 0; y < h.cupsHeight; ++y) {
        std::fill(line.begin(), line.end(), y > 300 && y < 600 ? 0 : 255);
        cupsRasterWritePixels(r, line.data(), unsigned(line.size()));
    }
    // The raster stream is closed before the descriptor it writes to; closing the stream does not
    // close the descriptor, so both calls are needed.
    cupsRasterClose(r);
    close(fd);
    return path;
}

// Gives full paths, leaving out names that start with a dot, among them "." and "..". A folder
// that cannot be opened gives an empty list, so a caller can poll for files before the folder
// exists.
std::vector<std::string> files(const std::string &dir) {
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') out.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    return out;
}

TEST_F(QueueCups, DryRunSaysWhatWouldBeMadeAndMakesNothing) {
    auto r = w().qxnet({"--json", "queue", "add", kPrinter, "--dry-run"});
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    json d = json::parse(r.out);
    EXPECT_TRUE(d["dryRun"].get<bool>());
    EXPECT_FALSE(d["made"].get<bool>());
    EXPECT_EQ(d["queue"]["name"], kName);
    EXPECT_EQ(d["queue"]["deviceURI"], "ipp://" + kPrinter + "/ipp/print");
    EXPECT_EQ(d["printer"]["makeAndModel"], "Vorel QX 1000");
    EXPECT_TRUE(d["printer"]["driverless"].get<bool>());
    // The plan printed above names a complete queue, so the server is asked as well to show that
    // it was not created.
    EXPECT_TRUE(queues().empty());
    auto text = w().qxnet({"queue", "add", kPrinter, "--dry-run"});
    EXPECT_NE(text.out.find("would add queue " + kName + " for ipp://" + kPrinter + "/ipp/print"), std::string::npos)
        << text.out;
}

// The steps build on each other: the queue added first is the one listed, found again, printed
// through and finally removed.
TEST_F(QueueCups, AddListAgainPrintRemove) {
    // add: root is an administrator here, so the queue is a lasting one.
    auto r = w().qxnet({"--json", "queue", "add", kPrinter});
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    json d = json::parse(r.out);
    EXPECT_TRUE(d["made"].get<bool>());
    EXPECT_EQ(d["operation"], "CUPS-Add-Modify-Printer");
    EXPECT_EQ(d["queue"]["name"], kName);

    // list
    json list = queues();
    ASSERT_EQ(list.size(), 1u) << list.dump();
    EXPECT_EQ(list[0]["name"], kName);
    EXPECT_EQ(list[0]["deviceURI"], "ipp://" + kPrinter + "/ipp/print");
    EXPECT_EQ(list[0]["info"], "Vorel QX 1000 QXS0201");  // the printer's printer-info
    EXPECT_FALSE(list[0]["temporary"].get<bool>());
    EXPECT_EQ(list[0]["makeAndModel"], "Vorel QX 1000");
    EXPECT_EQ(list[0]["location"], "");  // ippeveprinter reports none
    auto text = w().qxnet({"queue", "list"});
    EXPECT_NE(text.out.find(kName + "  ipp://" + kPrinter + "/ipp/print  idle"), std::string::npos) << text.out;

    // again, by address and by the serial the search finds: no twin.
    for (const std::string &printer : {kPrinter, std::string(qxtest::CupsWorld::kSerial)}) {
        // The new name is asked for on purpose. A second queue would show up as "Another"; instead
        // the answer has to carry the existing queue's name, which means the printer is compared
        // before the requested name counts.
        auto again = w().qxnet({"--json", "queue", "add", printer, "--name", "Another"});
        ASSERT_EQ(again.exit, 0) << printer << again.out << again.err;
        json a = json::parse(again.out);
        EXPECT_TRUE(a["existed"].get<bool>()) << printer;
        EXPECT_EQ(a["queue"]["name"], kName) << printer;
    }
    EXPECT_EQ(queues().size(), 1u);

    // a test page through the new queue arrives at the printer.
    std::string page = writePage(w().dir() + "/page.pwg");
    // The document format is stated so that the file is handled as PWG raster; the size and magic
    // checks below rely on it arriving unconverted.
    auto lp = w().shell("lp -d " + kName + " -o document-format=image/pwg-raster " + page);
    ASSERT_EQ(lp.exit, 0) << lp.out << lp.err;
    struct stat sent {}, arrived {};
    stat(page.c_str(), &sent);
    std::vector<std::string> got;
    // A steady clock keeps the two-minute limit right even if the system time is changed during
    // the wait.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < end) {
        got = files(w().spool());
        // The file can show up in the spool while it is still being written, so its presence is
        // not enough: the wait goes on until its size equals the page that was sent. If time runs
        // out on a partial file, the size check further down reports it.
        if (got.size() == 1 && stat(got[0].c_str(), &arrived) == 0 && arrived.st_size == sent.st_size) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(got.size(), 1u) << "nothing arrived in " << w().spool();
    std::ifstream f(got[0], std::ios::binary);
    char magic[4] = {};
    f.read(magic, 4);
    EXPECT_EQ(std::string(magic, 4), "RaS2") << got[0];  // PWG raster, as sent
    EXPECT_EQ(arrived.st_size, sent.st_size);  // all of it
    std::cout << "page arrived: " << got[0] << " " << arrived.st_size << " bytes, PWG raster (sent "
              << sent.st_size << " bytes)\n";
    // Goes into the test report as a property, so the size is kept even where the standard output
    // is not.
    RecordProperty("page_bytes", std::to_string(arrived.st_size));

    // remove
    auto rm = w().qxnet({"queue", "remove", kName});
    EXPECT_EQ(rm.exit, 0) << rm.out << rm.err;
    EXPECT_TRUE(queues().empty());
    // Removing the queue a second time is an error with exit code 1, not a silent success, and the
    // message names the missing queue.
    auto rm2 = w().qxnet({"queue", "remove", kName});
    EXPECT_EQ(rm2.exit, 1);
    EXPECT_NE(rm2.err.find("has no queue named " + kName), std::string::npos) << rm2.err;
}

TEST_F(QueueCups, ALocalUserGetsALocalQueue) {
    // Runs as user 65534 instead of root against the same server as before, so the different
    // operation comes from who asks and not from the server's configuration.
    auto r = w().qxnet({"--json", "queue", "add", kPrinter, "--name", "Local_QX"}, Policy::Open, "65534");
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    json d = json::parse(r.out);
    EXPECT_EQ(d["operation"], "CUPS-Create-Local-Printer");
    EXPECT_TRUE(d["queue"]["temporary"].get<bool>());
    json list = queues();
    ASSERT_EQ(list.size(), 1u) << list.dump();
    EXPECT_EQ(list[0]["name"], "Local_QX");
    // Making a local queue does not give its maker the right to remove it: that still takes an
    // administrator, and the message says so.
    auto refused = w().qxnet({"queue", "remove", "Local_QX"}, Policy::Open, "65534");
    EXPECT_EQ(refused.exit, 1);
    EXPECT_NE(refused.err.find("lpadmin group"), std::string::npos) << refused.err;
    // Root clears the queue away, since the tests that follow on this world expect an empty
    // server.
    EXPECT_EQ(w().qxnet({"queue", "remove", "Local_QX"}).exit, 0);
}

TEST_F(QueueCups, FailuresSayWhatToDoAndLeaveNothing) {
    struct Row {
        const char *what;
        std::string printer;
        Policy policy;
        const char *says;
    } rows[] = {
        {"a printer without IPP", qxtest::CupsWorld::kPlain, Policy::Open, "has no IPP print service"},
        {"a server that refuses the user", kPrinter, Policy::Refusing, "run as root, or join the lpadmin group"},
    };
    // The first row fails because of the printer and the second because of the server, as kPrinter
    // itself is usable. The list is read from the server that the row's policy selects, since the
    // two policies have separate cupsd instances.
    for (const auto &row : rows) {
        auto r = w().qxnet({"queue", "add", row.printer}, row.policy);
        EXPECT_EQ(r.exit, 1) << row.what << r.out << r.err;
        EXPECT_NE(r.err.find(row.says), std::string::npos) << row.what << ": " << r.err;
        std::cout << row.what << ": " << r.err;
        EXPECT_TRUE(queues(row.policy).empty()) << row.what;
    }
}

TEST_F(QueueCups, CtrlCEndsAWaitForASilentPrinter) {
    // This address accepts the connection and then stays quiet, so add would sit waiting for an
    // answer. SIGINT comes after 3000 ms, and 130 is the shell's usual code for it: 128 plus
    // signal number 2.
    auto r = w().qxnet({"--json", "queue", "add", qxtest::CupsWorld::kSilent}, Policy::Open, "", 3000);
    EXPECT_EQ(r.exit, 130) << r.out << r.err;
    json d = json::parse(r.out, nullptr, false);
    // Even when interrupted, qxnet must leave whole JSON on its output. The type is tested first
    // so that the lookup of "error" is not tried on something that failed to parse.
    EXPECT_TRUE(d.is_object() && d["error"]["interrupted"].get<bool>()) << r.out;
    EXPECT_TRUE(queues().empty());
}

// The whole way on the simulated Wi-Fi: the setup hands the printer the
// user's network, finds it at its address and ends with its queue.
TEST_F(QueueCups, CablelessSetupWithAddQueueEndsWithTheQueue) {
    // These two values tie the parts together: the address is used by the namespace, the
    // simulator, the preferences and the search, and the MAC is both the printer's wireless
    // interface and the BSSID of its setup network.
    const std::string address = "198.18.20.6", mac = "02:51:58:00:06:01";
    // The namespace has to exist before the simulator starts, because the configuration names it
    // as the place where the printer runs.
    std::string ns = w().addPrinterNs("qs", address);
    ASSERT_FALSE(ns.empty());
    std::string config = w().dir() + "/setup-printer.json";
    // The stream is a temporary that ends with this statement, so the file is flushed and closed
    // before the simulator is told to read it.
    std::ofstream(config) << json{{"printers",
                                   {{{"address", address},
                                     {"netns", ns},
                                     {"model", "QX 1000"},
                                     {"serial", "QXS0601"},
                                     {"scanMs", 0},
                                     {"nics", {{{"wireless", true}, {"mac", mac}, {"ip", address}}}},
                                     {"accessPoints", {{{"ssid", "HomeNet"}, {"bssid", "02:aa:00:00:00:01"},
                                                        {"security", "wpa2"}}}},
                                     {"setup", {{"port", 8443}}}}}}}
                                 .dump();
    qxtest::SimProcess printer;
    std::string error;
    // The --ipp option gives this printer a real IPP service beside the simulator; without it the
    // setup could finish but --add-queue would have nothing to make a queue for.
    ASSERT_TRUE(printer.start({"--config", config, "--ipp", "--ipp-spool", w().dir() + "/ipp"}, error)) << error;
    // The computer starts on HomeNet with its password known, and sees the printer's open setup
    // network too. The preferences send the setup to port 8443, the same port the simulator was
    // given. This stays in force for later qxnet calls on the shared world, so a test added after
    // this one would also run on the simulated Wi-Fi.
    w().useSimulatedWifi(
        json{{"interfaces", {{{"name", "wlan0"}, {"wifi", true}, {"current", "HomeNet"}}}},
             {"accessPoints", {{{"ssid", "HomeNet"}, {"bssid", "02:aa:00:00:00:01"}, {"security", 4}, {"strength", 80}},
                               {{"ssid", "Vorel_qx_QXS0601_QX1000"}, {"bssid", mac}, {"security", 0}, {"strength", 70}}}},
             {"known", {{{"ssid", "HomeNet"}, {"security", 4}, {"password", "home-secret"}}}},
             {"leaseAfterJoinMs", 1500}}
            .dump(),
        json{{"CableLessPrinterAddress", address + ":8443"}}.dump());
    // The --find-in option limits the search after the setup to the printer's one address.
    auto r = w().qxnet({"cableless", "setup", "--setup-ssid", "Vorel_qx_QXS0601_QX1000", "--find-in", address,
                        "--add-queue"});
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    // The expected text spans two lines, so it also checks the order: first the printer is found
    // on the user's network, then its queue is added.
    EXPECT_NE(r.out.find("printer found at " + address + " on your network\nadded queue QX_1000_QXS0601 for ipp://" +
                         address + "/ipp/print"),
              std::string::npos)
        << r.out << r.err;
    json list = queues();
    ASSERT_EQ(list.size(), 1u) << list.dump();
    EXPECT_EQ(list[0]["name"], "QX_1000_QXS0601");
    EXPECT_EQ(w().qxnet({"queue", "remove", "QX_1000_QXS0601"}).exit, 0);
}

}  // namespace
