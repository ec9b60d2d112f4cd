// SPDX-License-Identifier: Apache-2.0
#include "tests/e2e/harness.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/unprivileged.h"

namespace velm::e2e {

namespace {
std::string forms_bin = kFormsBin;
std::string standin_bin = kStandinBin;
}  // namespace

const std::string& FormsBin() { return forms_bin; }
const std::string& StandinBin() { return standin_bin; }

void AsUnprivilegedUser(const std::function<void()>& body) {
  if (::geteuid() != 0) {
    body();
    return;
  }
  TempDir bin;
  ASSERT_EQ(::chmod(bin.Path().c_str(), 0755), 0);
  for (std::string* program : {&forms_bin, &standin_bin}) {
    const std::string copy = bin / std::filesystem::path(*program).filename().string();
    std::filesystem::copy_file(*program, copy);
    ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);
    *program = copy;
  }
  testsupport::AsUnprivilegedUser(body);
  forms_bin = kFormsBin;
  standin_bin = kStandinBin;
}

CmdResult RunForms(const std::vector<std::string>& args, std::optional<std::string_view> input) {
  return RunProgram(FormsBin(), args, input);
}

}  // namespace velm::e2e
