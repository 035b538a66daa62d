#pragma once

#include <string>
#include <vector>

class StringOps
{
public:
    // Appends every non-empty field of text, cut at separator, to fields (which is not cleared).
    static void split(const std::string &text, char separator, std::vector<std::string> &fields);
};
