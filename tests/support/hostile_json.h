// JSON values that readers of outside data must survive at any member: each
// kind in turn, numbers just outside the 64-bit and double ranges, invalid
// UTF-8, empty and small containers. Shared by the tests that put hostile
// page, push and settings data through the program's readers.
#pragma once

#include <string>
#include <vector>

namespace hostile_json {

inline std::vector<std::string> scalars_and_small_containers() {
    return {
        "null",
        "true",
        "\"\"",
        "\"abc\"",
        "\"\xff\xfe\xc3\"",
        "18446744073709551615",
        "-9223372036854775808",
        "9223372036854775808",
        "1e19",
        "-1e19",
        "1e300",
        "-0.5",
        "[]",
        "{}",
        "[1]",
    };
}

}  // namespace hostile_json
