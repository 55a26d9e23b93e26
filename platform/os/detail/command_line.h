#pragma once
// Argument splitting for StartProcess: blanks (space, tab) separate arguments; a double
// quote starts or ends a quoted run in which blanks are kept; the quotes are dropped and
// "" gives an empty argument.

#include <string>
#include <vector>

namespace os::detail {

std::vector<std::string> SplitCommandLine(const char* arguments);

}  // namespace os::detail
