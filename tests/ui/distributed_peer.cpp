// SPDX-License-Identifier: Apache-2.0
// A second process on the test's session bus:
//   distributed_peer listen OBJECT   prints "ready", then "got OBJECT k=v"
//                                    for the first signal (60 s at most)
//   distributed_peer post OBJECT     posts the signal with k=peer
#include <qxnet/ui.hpp>

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char **argv) {
    if (argc != 3) return 2;
    const std::string object = argv[2];
    if (!qx::distributedUsesSessionBus()) {
        std::puts("no bus");
        return 1;
    }
    if (std::strcmp(argv[1], "post") == 0) return qx::postDistributedNotify(object, {{"k", "peer"}}) == 0 ? 0 : 1;
    if (std::strcmp(argv[1], "listen") != 0) return 2;
    bool got = false;
    qx::addDistributedObserver(
        [&](const std::string &o, const qx::DistributedUserInfo &info) {
            auto k = info.find("k");
            std::printf("got %s k=%s\n", o.c_str(), k == info.end() ? "" : k->second.c_str());
            std::fflush(stdout);
            got = true;
        },
        object);
    std::puts("ready");
    std::fflush(stdout);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!got && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, TRUE);
    return got ? 0 : 1;
}
