// SPDX-License-Identifier: Apache-2.0
//
// Running part of a test as an unprivileged user. Permission bits do not
// stop root, so a test of what a refused permission does would prove
// nothing when the tests run as root (as they do in continuous
// integration). Such a test puts its checks in a body run by this helper.
#ifndef VELM_TESTS_SUPPORT_UNPRIVILEGED_H_
#define VELM_TESTS_SUPPORT_UNPRIVILEGED_H_

#include <functional>

namespace velm::testsupport {

// The user and group an unprivileged body runs as: Debian's nobody and
// nogroup.
inline constexpr unsigned kUnprivilegedId = 65534;

// Runs body as it is when this process is not root. As root, runs it in a
// forked child that first drops to kUnprivilegedId (user, group, no
// supplementary groups); the child's failed assertions are reported there
// and fail the current test. The body should keep to directories of its
// own under the temporary directory, which the dropped user can write.
void AsUnprivilegedUser(const std::function<void()>& body);

}  // namespace velm::testsupport

#endif  // VELM_TESTS_SUPPORT_UNPRIVILEGED_H_
