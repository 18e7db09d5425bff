// SPDX-License-Identifier: Apache-2.0
// The simulated USB printer's bulk NCC exchanges, answered by the printer's
// NCC side.
#include "ncc_server.h"

#include "platform/usb/sim_usb.h"

#include <cstdint>

namespace qxsim {

uint16_t nccBE16(const uint8_t *p);

void attachUsb(qx::usb::SimUsbPrinter &usbPrinter, std::shared_ptr<NccPrinter> ncc) {
    usbPrinter.nccResponder = [ncc](qx::usb::SimUsbPrinter &, const uint8_t *request, size_t size) {
        const std::string host = "usb";
        bool upload;
        {
            std::lock_guard lock(ncc->mutex());
            upload = ncc->expectsUploadData();
        }
        if (upload) {
            ncc->uploadData(request, size, host);
            return std::vector<uint8_t>{};
        }
        std::vector<uint8_t> answer = ncc->handle(request, size, host);
        // A download's data follows its start answer on the bulk pipe.
        if (size >= 8 && nccBE16(request) == uint16_t(0x1011) && nccBE16(request + 4) == 0 && answer.size() >= 20 &&
            nccBE16(answer.data() + 16) == 0) {
            std::vector<uint8_t> data = ncc->downloadData(SIZE_MAX, host);
            answer.insert(answer.end(), data.begin(), data.end());
        }
        return answer;
    };
}

}  // namespace qxsim
