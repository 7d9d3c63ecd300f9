# Writes a C++ source holding the application icon FILE as a byte string.
file(READ ${FILE} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
set(body "// Generated from app/assets/hollowmere.svg; do not edit.\n#include <string_view>\n\nnamespace hm::app {\n\nextern const std::string_view kAppIconSvg;\nconst std::string_view kAppIconSvg(\"${escaped}\", sizeof(\"${escaped}\") - 1);\n\n}  // namespace hm::app\n")
file(WRITE "${OUT}.tmp" "${body}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
