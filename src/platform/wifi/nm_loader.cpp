// SPDX-License-Identifier: Apache-2.0
// The library's side of the NetworkManager back-end: opens its module on
// first use. Without the module there is no NetworkManager back-end (the
// default choice falls back to none).
#include "platform/module/module.h"
#include "platform/wifi/nm_module.h"

namespace qx::wifi {

std::shared_ptr<Backend> makeNMBackend() {
    static const NMModule *module = module::table<NMModule>("wifi-nm");
    return module ? module->makeNMBackend() : nullptr;
}

}  // namespace qx::wifi
