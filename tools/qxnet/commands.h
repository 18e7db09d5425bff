// The qxnet commands.
#pragma once

#include "cli.h"

#include <string>
#include <vector>

namespace qxcli {

struct DiscoverOptions {
    bool usb = false, network = false, details = false;
    std::vector<std::string> hosts, interfaces;
    unsigned broadcasts = 2;
};
int cmdDiscover(const GlobalOptions &g, const DiscoverOptions &o);

struct ShowOptions {
    std::string printer;
    bool capabilities = false, status = false, raw = false, showSecrets = false;
};
int cmdShow(const GlobalOptions &g, const ShowOptions &o);

struct SetOptions {
    std::string printer;
    std::vector<std::string> assignments;
    bool dryRun = false;
};
int cmdSet(const GlobalOptions &g, const SetOptions &o);

int cmdEnableLAN(const GlobalOptions &g, const std::string &printer, const std::string &value);
int cmdAPSearch(const GlobalOptions &g, const std::string &printer);
int cmdReset(const GlobalOptions &g, const std::string &printer, bool firmware);
int cmdDemo(const GlobalOptions &g, const std::string &simulatorPath);

}  // namespace qxcli
