// SPDX-License-Identifier: Apache-2.0
//
// e2e-launch: starts a program in a state a careless or hostile parent may
// leave it in, so that the tests can see how velm-forms copes.
//
//   e2e-launch [ignore-sigchld] [close-0] [close-1] [close-2] -- PROGRAM [ARG]...
//
// ignore-sigchld sets SIGCHLD to be ignored, which the program inherits;
// close-N closes descriptor N. Then PROGRAM runs in place of this process,
// with PROGRAM as its argument zero. Exits 127 when it cannot.
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

int main(int argc, char** argv) {
  int i = 1;
  for (; i < argc && std::string_view(argv[i]) != "--"; ++i) {
    const std::string_view word = argv[i];
    if (word == "ignore-sigchld") {
      struct sigaction action {};
      action.sa_handler = SIG_IGN;
      sigemptyset(&action.sa_mask);
      if (::sigaction(SIGCHLD, &action, nullptr) != 0) return 127;
    } else if (word.size() == 7 && word.starts_with("close-") && word[6] >= '0' && word[6] <= '2') {
      ::close(word[6] - '0');
    } else {
      return 127;
    }
  }
  if (i + 1 >= argc) return 127;
  ::execv(argv[i + 1], argv + i + 1);
  return 127;
}
