# SPDX-License-Identifier: Apache-2.0
# Turns a file into a C++ source defining `std::string_view <FUNCTION>()` in
# namespace velm::page that returns the file's bytes unchanged.
# Usage: cmake -DINPUT=page.html -DOUTPUT=page_data.cc -DFUNCTION=PageHtml -P embed.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
# Break the array into lines of 16 bytes to keep the file readable.
string(REGEX REPLACE "(('[^']*',){16})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT} at build time; do not edit.
#include <string_view>

namespace velm::page {
namespace {
constexpr char kData[] = {
${bytes}
'\\0'};
}  // namespace

std::string_view ${FUNCTION}() { return std::string_view(kData, ${size}); }

}  // namespace velm::page
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
