// SPDX-License-Identifier: Apache-2.0
//
// The JSON conformance corpus (tests/data/JSONTestSuite): y_ files are JSON,
// n_ files are not, and i_ files may go either way. The tests find it
// through $VELM_TESTDATA, or in this source tree when that is not set.
#ifndef VELM_TESTS_SUPPORT_JSON_CORPUS_H_
#define VELM_TESTS_SUPPORT_JSON_CORPUS_H_

#include <string>
#include <string_view>
#include <vector>

namespace velm::testsupport {

struct CorpusFile {
  std::string Name;
  std::string Text;
};

// The files of the corpus whose names begin with prefix (every file when it
// is empty), in name order; a failure of the calling test when the corpus is
// missing or incomplete.
std::vector<CorpusFile> LoadCorpus(std::string_view prefix = "");

// s without the JSON white space it begins with.
inline std::string_view SkipJsonSpace(std::string_view s) {
  while (!s.empty() && (s[0] == ' ' || s[0] == '\t' || s[0] == '\n' || s[0] == '\r'))
    s.remove_prefix(1);
  return s;
}

}  // namespace velm::testsupport

#endif  // VELM_TESTS_SUPPORT_JSON_CORPUS_H_
