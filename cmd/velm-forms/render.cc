#include "cmd/velm-forms/commands.h"

namespace cli {

errors::Error render(const std::vector<std::string>&) { return errors::New("render: not built yet"); }

}  // namespace cli
