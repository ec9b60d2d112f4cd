#include <unistd.h>

#include "cmd/velm-forms/page.h"
#include "cmd/velm-forms/fileio.h"

int main() { return cli::writeAll(STDOUT_FILENO, cli::pageHTML()) == 0 ? 0 : 1; }
