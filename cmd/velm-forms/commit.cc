/*
 * Fails at once with a fixed error, whatever the arguments.
 */
#include "cmd/velm-forms/commands.h"

namespace cli {

errors::Error commit(const std::vector<std::string>&) { return errors::New("commit: not built yet"); }

}  // namespace cli
