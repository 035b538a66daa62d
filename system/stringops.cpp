/*
 * Cuts text at each separator with getline and appends the non-empty fields, so "a,,b," with ','
 * adds "a" and "b".
 */
#include "system/stringops.h"

#include <sstream>

void StringOps::split(const std::string &text, char separator, std::vector<std::string> &fields)
{
    std::istringstream stream(text);
    std::string field;
    while (std::getline(stream, field, separator)) {
        if (!field.empty())
            fields.push_back(field);
    }
}
