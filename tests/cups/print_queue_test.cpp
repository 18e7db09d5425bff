// SPDX-License-Identifier: Apache-2.0
// The queue module on the simulated CUPS server: names, twins, the choice
// between an administrator's and a local user's queue, and the failures.
#include "platform/cups/sim_cups.h"

#include <qxnet/print_queue.hpp>

#include <gtest/gtest.h>

namespace cups = qx::platform::cups;
using qx::queue::Status;

namespace {

// The tests hand add() and queueFor() just this address and expect them to reach the printer
// registered under kURI, so both constants must name the same host.
const std::string kAddr = "198.18.30.2";
const std::string kURI = "ipp://198.18.30.2/ipp/print";

// Each call builds a fresh backend and makes it the current one, so a test or table row starts
// without the queues, grants or down state that an earlier one set. The returned pointer lets the
// test prepare queues and read the result back with snapshot().
std::shared_ptr<cups::SimBackend> install() {
    auto sim = std::make_shared<cups::SimBackend>();
    // The tests derive their expected values from these fields: "Vorel QX 850" and SN:SN123456
    // give the queue name QX_850_SN123456, the next two texts become the queue's info and
    // location, and the UUID is what the DNS-SD row of the twin test matches.
    sim->addPrinter(kURI, {"Vorel QX 850", "Office QX", "Room 2", "urn:uuid:6f1e3c4a-0000-4000-8000-00000000abcd",
                           "MFG:Vorel;MDL:QX 850;SN:SN123456;", {"application/octet-stream", "image/pwg-raster"}});
    // PostScript is the single format here, which makes add() end in NotDriverless for this
    // address.
    sim->addPrinter("ipp://198.18.30.3/ipp/print", {"Vorel QX 10", "", "", "", "", {"application/postscript"}});
    cups::setBackend(sim);
    return sim;
}

TEST(PrintQueue, NamesFromModelAndSerial) {
    // A run of unusable characters becomes one underscore, and none is left at the start: in
    // "QX/850 #2" the slash gives one and the space with the hash gives one, so QX_850_2; in
    // "Ü-Modell" the leading part is dropped. With model and serial both empty the name falls back
    // to "Printer".
    struct {
        std::string model, serial, name;
    } rows[] = {
        {"QX 850", "SN123456", "QX_850_SN123456"},
        {"QX/850 #2", "", "QX_850_2"},
        {"", "", "Printer"},
        {"Ü-Modell", "A'1", "Modell_A_1"},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(qx::queue::queueName(r.model, r.serial), r.name) << r.model;
        // A generated name has to pass the same check that turns down a user's own name, otherwise
        // add() could derive a name it would not accept.
        EXPECT_TRUE(qx::queue::validQueueName(qx::queue::queueName(r.model, r.serial)));
    }
    for (const char *bad : {"", "has space", "a/b", "a#b", "quote\"", "tab\t"})
        EXPECT_FALSE(qx::queue::validQueueName(bad)) << bad;
}

TEST(PrintQueue, AdministratorGetsALastingQueueWithThePrintersWords) {
    auto sim = install();
    // With empty options both parts of the name have to come from what the printer reports.
    auto r = qx::queue::add(kAddr, {});
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_TRUE(r.made);
    EXPECT_EQ(r.operation, "CUPS-Add-Modify-Printer");
    EXPECT_EQ(r.queue.name, "QX_850_SN123456");  // model from make-and-model, serial from the device ID
    auto q = sim->snapshot();
    // An assertion that stops the test, because q[0] is read right after it.
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].deviceURI, kURI);
    EXPECT_EQ(q[0].info, "Office QX");
    EXPECT_EQ(q[0].location, "Room 2");
    EXPECT_FALSE(q[0].temporary);
}

TEST(PrintQueue, NoTwinBySameDeviceOrUUID) {
    // Port 631 is the IPP default, so naming it changes nothing. The DNS-SD URI holds no address
    // at all and can match by its uuid alone, which there lacks the urn:uuid: prefix that the
    // printer reports.
    struct {
        const char *what, *existingURI;
        bool twin;
    } rows[] = {
        {"same URI", "ipp://198.18.30.2/ipp/print", true},
        {"explicit port, trailing slash", "ipp://198.18.30.2:631/ipp/print/", true},
        {"found by DNS-SD, same UUID", "dnssd://QX%20850._ipp._tcp.local/?uuid=6f1e3c4a-0000-4000-8000-00000000abcd",
         true},
        {"another printer", "ipp://198.18.30.9/ipp/print", false},
    };
    for (const auto &row : rows) {
        auto sim = install();
        // The existing queue is put straight into the backend, not through add(), so its URI can
        // have a form that add() would not write itself.
        sim->addModify({"Existing", row.existingURI, "", "", "", ""}, qx::cancel::Deadline::in(1000));
        // queueFor() is told the UUID here, while add() below gets just the address and has to
        // learn the UUID from the printer to spot the DNS-SD twin.
        auto found = qx::queue::queueFor(kAddr, "urn:uuid:6f1e3c4a-0000-4000-8000-00000000abcd");
        EXPECT_EQ(found.status, row.twin ? Status::OK : Status::NotFound) << row.what << ": " << found.message;
        EXPECT_EQ(found.queue.name, row.twin ? "Existing" : "") << row.what;
        auto r = qx::queue::add(kAddr, {});
        ASSERT_TRUE(r.ok()) << row.what << ": " << r.message;
        EXPECT_EQ(r.existed, row.twin) << row.what;
        // A twin leaves the one existing queue; for another printer add() makes a second, so the
        // count goes from 1 to 2.
        EXPECT_EQ(sim->snapshot().size(), row.twin ? 1u : 2u) << row.what;
    }
}

// "No queue" only when the server answered; a server that could not tell is
// not taken for one without a queue.
TEST(PrintQueue, QueueForTellsNoneFromUnknown) {
    struct {
        const char *what;
        bool down;
        cups::SimBackend::Grants grants;
        Status status;
        const char *says;
    } rows[] = {
        {"none", false, cups::SimBackend::Grants::LocalUser, Status::NotFound, "has no queue for"},
        {"server down", true, cups::SimBackend::Grants::LocalUser, Status::NoServer, "did not answer"},
        {"listing refused", false, cups::SimBackend::Grants::Nobody, Status::Refused, "only administrators"},
    };
    for (const auto &row : rows) {
        auto sim = install();
        // A queue for another address makes NotFound the result of comparing a real entry, not of
        // an empty list. It goes in before the grants and the down state are set, as those are
        // meant to affect queueFor() and not this preparation.
        sim->addModify({"Other", "ipp://198.18.30.9/ipp/print", "", "", "", ""}, qx::cancel::Deadline::in(1000));
        sim->setGrants(row.grants);
        sim->setDown(row.down);
        auto r = qx::queue::queueFor(kAddr);
        EXPECT_EQ(r.status, row.status) << row.what << ": " << r.message;
        EXPECT_NE(r.message.find(row.says), std::string::npos) << row.what << ": " << r.message;
        EXPECT_FALSE(r.existed) << row.what;
    }
}

// The first column names the part the caller plays, not the grant. With LocalUser add() makes a
// lasting queue, with AdminOnly it ends with a temporary local one, and with Nobody the operation
// stays empty.
TEST(PrintQueue, ChoosesByWhatTheServerGrants) {
    struct {
        const char *what;
        cups::SimBackend::Grants grants;
        Status status;
        const char *operation;
        bool temporary;
    } rows[] = {
        {"administrator", cups::SimBackend::Grants::LocalUser, Status::OK, "CUPS-Add-Modify-Printer", false},
        {"local user", cups::SimBackend::Grants::AdminOnly, Status::OK, "CUPS-Create-Local-Printer", true},
        {"nobody", cups::SimBackend::Grants::Nobody, Status::Refused, "", false},
    };
    for (const auto &row : rows) {
        auto sim = install();
        sim->setGrants(row.grants);
        auto r = qx::queue::add(kAddr, {});
        EXPECT_EQ(r.status, row.status) << row.what << ": " << r.message;
        EXPECT_EQ(r.operation, row.operation) << row.what;
        EXPECT_EQ(r.queue.temporary, row.temporary) << row.what;
        if (row.status == Status::Refused) {
            EXPECT_NE(r.message.find("lpadmin group"), std::string::npos) << r.message;
            // The grants are opened again before the queues are read, so that the empty list
            // cannot be put down to the Nobody setting.
            sim->setGrants(cups::SimBackend::Grants::LocalUser);
            EXPECT_TRUE(sim->snapshot().empty());  // nothing half made
        }
    }
}

TEST(PrintQueue, FailuresBeforeAnythingIsMade) {
    // Each row breaks one condition: no printer is registered at the first address, the second
    // takes only PostScript, and the last two use the good printer so that the name alone is at
    // fault. "Taken" is a valid name, but its queue points to 198.18.30.9.
    struct {
        const char *what, *address;
        std::string name;
        Status status;
        const char *says;
    } rows[] = {
        {"no IPP service", "198.18.30.7", "", Status::NoIPP, "has no IPP print service"},
        {"not driverless", "198.18.30.3", "", Status::NotDriverless, "it takes application/postscript"},
        {"bad name", "198.18.30.2", "two words", Status::BadName, "not a queue name"},
        {"name of another printer's queue", "198.18.30.2", "Taken", Status::NameTaken, "exists for another printer"},
    };
    for (const auto &row : rows) {
        auto sim = install();
        sim->addModify({"Taken", "ipp://198.18.30.9/ipp/print", "", "", "", ""}, qx::cancel::Deadline::in(1000));
        qx::queue::AddOptions o;
        // An empty name leaves the choice to add(), so the first two rows fail for the printer and
        // not for the name.
        o.name = row.name;
        auto r = qx::queue::add(row.address, o);
        EXPECT_EQ(r.status, row.status) << row.what << ": " << r.message;
        EXPECT_NE(r.message.find(row.says), std::string::npos) << row.what << ": " << r.message;
        // The one queue left is "Taken", made above; a second would mean that add() had created
        // something before it failed.
        EXPECT_EQ(sim->snapshot().size(), 1u) << row.what;
    }
}

// The printer's texts reach the user's message escaped.
TEST(PrintQueue, HostileTextsAreEscaped) {
    auto sim = install();
    // The escape sequences would set a terminal's title and clear its screen. The format is one
    // that add() cannot use, so it fails with a message that quotes the format, and that is how
    // the printer's bytes come near the user's terminal.
    sim->addPrinter("ipp://198.18.30.4/ipp/print", {"Vorel \x1b]0;x\x07QX", "", "", "", "", {"text/\x1b[2Jplain"}});
    auto r = qx::queue::add("198.18.30.4", {});
    EXPECT_EQ(r.status, Status::NotDriverless);
    EXPECT_EQ(r.message.find('\x1b'), std::string::npos) << r.message;
}

TEST(PrintQueue, DryRunMakesNothing) {
    auto sim = install();
    qx::queue::AddOptions o;
    o.dryRun = true;
    // Model and serial given in the options win over the printer's own, so the name ends in X9 and
    // not in SN123456.
    o.model = "QX 850";
    o.serial = "X9";
    auto r = qx::queue::add(kAddr, o);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_FALSE(r.made);
    EXPECT_EQ(r.queue.name, "QX_850_X9");
    EXPECT_TRUE(sim->snapshot().empty());
}

}  // namespace
