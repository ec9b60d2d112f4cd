// SPDX-License-Identifier: Apache-2.0
#include "tests/support/json_corpus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "tests/support/scratch.h"

namespace velm::testsupport {

// Reads the corpus files whose names start with a prefix into memory and sorts them by name, as a
// directory is listed in no set order. A missing or short corpus fails the test but does not stop
// it, so the caller still gets what was found.
std::vector<CorpusFile> LoadCorpus(std::string_view prefix) {
  const char* root = std::getenv("VELM_TESTDATA");
  const std::filesystem::path dir =
      std::filesystem::path(root && *root ? root : VELM_TESTDATA_DIR) / "JSONTestSuite" /
      "test_parsing";
  std::error_code ec;
  std::vector<CorpusFile> files;
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    // Counted before the prefix is checked, so a prefix that few files share does not look like an
    // incomplete corpus.
    ++seen;
    std::string name = entry.path().filename().string();
    if (name.starts_with(prefix)) files.push_back({std::move(name), ReadFile(entry.path())});
  }
  if (ec || seen < 100) {
    ADD_FAILURE() << "JSON conformance corpus missing or incomplete at " << dir << ": "
                  << ec.message();
  }
  std::sort(files.begin(), files.end(),
            [](const CorpusFile& a, const CorpusFile& b) { return a.Name < b.Name; });
  return files;
}

}  // namespace velm::testsupport
