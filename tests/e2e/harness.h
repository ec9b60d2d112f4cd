// SPDX-License-Identifier: Apache-2.0
//
// Running velm-forms (and its stand-in ledger tool) from tests, as a user
// would. The scratch directories, files and program runs are the shared
// ones of tests/support, under the names these tests use.
#ifndef VELM_TESTS_E2E_HARNESS_H_
#define VELM_TESTS_E2E_HARNESS_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/run.h"
#include "tests/support/scratch.h"

namespace velm::e2e {

inline constexpr const char* kFormsBin = VELM_FORMS_BIN;
inline constexpr const char* kStandinBin = VELM_STANDIN_BIN;
inline constexpr const char* kPageHtml = PAGE_HTML;
// e2e-launch: runs a program with SIGCHLD ignored or standard descriptors
// closed (launch.cc).
inline constexpr const char* kLaunchBin = VELM_LAUNCH_BIN;

using CmdResult = testsupport::RunResult;
using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::RunProgram;
using testsupport::ScopedChdir;
using testsupport::TempDir;
using testsupport::WriteFile;
using testsupport::WriteScript;

// The programs under test, as the current user can run them: the built ones,
// or inside AsUnprivilegedUser copies that the unprivileged user can reach.
const std::string& FormsBin();
const std::string& StandinBin();

// testsupport::AsUnprivilegedUser, with FormsBin() and StandinBin() copied
// first (as root) to where the unprivileged user can run them, since the
// build tree may lie where that user cannot go.
void AsUnprivilegedUser(const std::function<void()>& body);

// run() on the velm-forms binary under test.
CmdResult RunForms(const std::vector<std::string>& args,
                   std::optional<std::string_view> input = std::nullopt);

}  // namespace velm::e2e

#endif  // VELM_TESTS_E2E_HARNESS_H_
