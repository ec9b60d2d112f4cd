// SPDX-License-Identifier: Apache-2.0
#include "tests/support/json_corpus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/fileio.h"
#include "tests/support/status_testing.h"

namespace velm::testsupport {

std::vector<CorpusFile> LoadCorpus() {
  const char* root = std::getenv("VELM_TESTDATA");
  if (root == nullptr) {
    ADD_FAILURE() << "VELM_TESTDATA is not set; point it at the shared test data (e.g. "
                     "/work/shared/testdata)";
    return {};
  }
  std::filesystem::path dir = std::filesystem::path(root) / "JSONTestSuite" / "test_parsing";
  std::error_code ec;
  std::vector<CorpusFile> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    auto [text, err] = testsupport::Split(base::ReadFile(entry.path().string()));
    if (!err.ok()) {
      ADD_FAILURE() << err.message();
      continue;
    }
    files.push_back({entry.path().filename().string(), std::move(text)});
  }
  if (ec || files.size() < 100) {
    ADD_FAILURE() << "JSON conformance corpus missing or incomplete at " << dir << ": "
                  << ec.message();
  }
  return files;
}

}  // namespace velm::testsupport
