// SPDX-License-Identifier: Apache-2.0
// A simulated printer reachable over TMLX on loopback and over the
// simulated USB bus, both served by one NCC side.
#pragma once

#include <qxnet/ncc.h>
#include <qxnet/usb.h>

#include "ncc/ncc_internal.h"
#include "ncc_server.h"
#include "ncc_tmlx.h"
#include "platform/usb/sim_usb.h"
#include "sim_core.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

namespace nccsim {

inline uint32_t ipv4(const char *text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return ntohl(a.s_addr);
}

// Waits of the NCC layer on a clock of the test's own.
struct FakeClock {
    uint64_t now = 1000;
    uint64_t slept = 0;
    qx::ncc::Clock clock{[this] { return now; }, [this](uint32_t ms) {
                             now += ms;
                             slept += ms;
                         }};
    FakeClock() { qx::ncc::setClock(&clock); }
    ~FakeClock() { qx::ncc::setClock(nullptr); }
};

// The simulator's NCC side with a switch that makes the printer refuse its
// reads: network information and AP search results answer "rejected".
class RefusingHandler : public qxsim::NccTmlxHandler {
public:
    explicit RefusingHandler(const std::atomic<bool> &refuse) : refuse_(refuse) {}
    std::optional<std::vector<uint8_t>> handle(qxsim::PrinterState &printer, const uint8_t *req, size_t len,
                                               const qxsim::PeerId &peer) override {
        uint16_t code = len >= 2 ? uint16_t(req[0] << 8 | req[1]) : 0;
        if (refuse_ && (code == kNCCCmdGetNetworkInfo || code == kNCCCmdAPSearchResp)) {
            std::vector<uint8_t> r(20, 0);
            std::memcpy(r.data() + 2, "SRC80;100;", 10);
            r[12] = uint8_t(code >> 8), r[13] = uint8_t(code);
            r[15] = 1;  // qlength: the status word only
            r[17] = 7;  // rejected
            return r;
        }
        return NccTmlxHandler::handle(printer, req, len, peer);
    }

private:
    const std::atomic<bool> &refuse_;
};

struct Printer {
    std::string commandSets = "QXPL,NCCe";
    std::string protocols = "TMLX";
    std::optional<qxsim::Faults> faults;  // the printer's TMLX faults
};

class NccSim : public ::testing::Test {
protected:
    // `address`: a loopback address of this test binary's own.
    void start(const char *address, Printer spec = {}) {
        addr = ipv4(address);
        qxsim::PrinterState p = qxsim::defaultPrinter(0, addr);
        p.commandSets = spec.commandSets;
        p.protocols = spec.protocols;
        p.faults = spec.faults;
        deviceID = p.deviceID();
        uint8_t wired[6] = {0x02, 0x51, 0x58, 0, 0, 1}, wireless[6] = {0x02, 0x51, 0x58, 0, 1, 1};
        ncc = std::make_shared<qxsim::NccPrinter>("QX 1000", wired, wireless);
        ncc->scanTime = std::chrono::milliseconds(500);
        auto handler = std::make_unique<RefusingHandler>(refuseReads);
        handler->add(addr, ncc);
        std::vector<qxsim::PrinterState> printers{p};
        sim = std::make_unique<qxsim::Simulator>(std::move(printers), qxsim::Faults{}, std::move(handler), kTMLXPort);
        std::string err;
        ASSERT_TRUE(sim->listen(false, err)) << err;
        server = std::thread([this] { sim->run(stop); });

        usbPrinter = qx::usb::SimUsbPrinter::make("QX 1000", "SIM000001");
        usbPrinter->deviceID = deviceID;
        qxsim::attachUsb(*usbPrinter, ncc);
        bus->add(usbPrinter);
        qx::usb::useSimulatedBackend(bus);
    }

    void TearDown() override {
        qx::usb::useSimulatedBackend(nullptr);
        stop = true;
        if (server.joinable()) server.join();
    }

    // The simulated printer's TMLX state, read after its server thread has
    // stopped (the state is the server thread's own while it runs).
    const qxsim::PrinterState &stoppedPrinter() {
        stop = true;
        if (server.joinable()) server.join();
        return sim->printers()[0];
    }

    targetRec *tmlxTarget() {
        auto *t = keep(new targetRec());
        t->type = kTargetTypeTMLX;
        t->tmlx.nicInfo.ipAddr = addr;
        return t;
    }

    targetRec *usbTarget() {
        auto *t = keep(new targetRec());
        t->type = kTargetTypeUSB;
        usbPrinterList *list = nullptr;
        EXPECT_EQ(USBGetPrinterList(kMakerVendorID, 65535, &list), 0);
        if (list && list->count) t->usb = list->printers[0];
        USBDisposePrinterList(list);
        return t;
    }

    targetRec *keep(targetRec *t) {
        targets.emplace_back(t);
        return t;
    }

    qxsim::NccStats stats() {
        std::lock_guard lock(ncc->mutex());
        return ncc->stats;
    }

    uint32_t addr = 0;
    std::atomic<bool> refuseReads{false};
    std::string deviceID;
    std::shared_ptr<qxsim::NccPrinter> ncc;
    std::unique_ptr<qxsim::Simulator> sim;
    std::atomic<bool> stop{false};
    std::thread server;
    std::shared_ptr<qx::usb::SimUsbBus> bus = std::make_shared<qx::usb::SimUsbBus>();
    std::shared_ptr<qx::usb::SimUsbPrinter> usbPrinter;
    std::vector<std::unique_ptr<targetRec>> targets;
};

}  // namespace nccsim
