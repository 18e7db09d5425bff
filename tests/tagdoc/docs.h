// SPDX-License-Identifier: Apache-2.0
// Test documents of tests/data/tagdoc.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace qxtest {

// Reads a test document byte for byte from the folder in QXNET_TEST_DATA, or from tests/data; a
// file that cannot be opened gives an empty string.
inline std::string dataFile(const std::string &name) {
    const char *dir = std::getenv("QXNET_TEST_DATA");
    std::string path = std::string(dir ? dir : "tests/data") + "/tagdoc/" + name;
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace qxtest
