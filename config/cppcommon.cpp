/*
 * Builds a prefixed tool name, e.g. "Player" becomes "vqPlayer".
 */
#include "config/cppcommon.h"

std::string CppCommon::prefixedToolname(const std::string &name)
{
    return "vq" + name;
}
