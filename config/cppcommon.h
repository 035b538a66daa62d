#pragma once

#include <string>

class CppCommon
{
public:
    // The tool name with "vq" in front; the name itself is not examined.
    static std::string prefixedToolname(const std::string &name);
};
