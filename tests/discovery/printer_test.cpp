// SPDX-License-Identifier: Apache-2.0
#include <qxnet/printer.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

using qx::Printer;

namespace {
// Every field not set below stays zero, so two records differ only in their model name. strcpy
// checks no length, so model must fit printerName with its terminator.
std::unique_ptr<targetRec> record(const char *model) {
    auto t = std::make_unique<targetRec>();
    std::memset(t.get(), 0, sizeof *t);
    std::strcpy(t->printerName, model);
    std::strcpy(t->vendorName, "Vorel");
    std::strcpy(t->interfaeceName, "LAN");
    t->type = kTargetTypeTMLX;
    return t;
}
}  // namespace

TEST(Printer, SortsByModelIgnoringCase) {
    std::vector<std::shared_ptr<Printer>> list;
    // The lower-case "qx 200" is the telling entry: compared byte by byte, 'q' (0x71) comes after
    // 'Q' (0x51) and it would sort last instead of second.
    for (const char *m : {"qx 200", "QX 100", "QX 300"}) list.push_back(Printer::fromTarget(*record(m)));
    std::sort(list.begin(), list.end(),
              [](const auto &a, const auto &b) { return a->fModelComparison(*b) < 0; });
    EXPECT_EQ(list[0]->fModel(), "QX 100");
    EXPECT_EQ(list[1]->fModel(), "qx 200");
    EXPECT_EQ(list[2]->fModel(), "QX 300");
    EXPECT_EQ(list[0]->fVendorComparison(*list[1]), 0);
    EXPECT_EQ(list[0]->fConnectComparison(*list[1]), 0);
}

TEST(Printer, CopyIsIndependentAndKeepsBonjour) {
    auto p = Printer::initWithName("QX 100", "Office QX", "Vorel", "USB", *record("QX 100"));
    auto c = p->copy();
    EXPECT_EQ(c->fBonjour(), "Office QX");
    // Both edits go through the copy, and the original must still show the zero and the name it
    // got from record().
    c->nccParam()->dataMISC.lEnableLAN = 7;
    std::strcpy(c->fTarget()->printerName, "changed");
    EXPECT_EQ(p->nccParam()->dataMISC.lEnableLAN, 0);
    EXPECT_STREQ(p->fTarget()->printerName, "QX 100");
    // The copy's range and status pointers must lead into its own record, not into the original's.
    EXPECT_EQ(&c->fTarget()->nccRange, c->nccRange());
    EXPECT_EQ(&c->fTarget()->nccStatus, c->nccStatus());

    p->setBonjour(p->fBonjour());  // the string it already holds
    EXPECT_EQ(p->fBonjour(), "Office QX");
    p->setBonjour("Lab");
    EXPECT_EQ(p->fBonjourComparison(*c), -1);  // "Lab" before "Office QX"
}
