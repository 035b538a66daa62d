/*
 * Maps version keys to environment variable names and reads, sets and extends variables of the
 * running process through getenv and setenv.
 */
#include "system/environmenthandling.h"

#include <cstdlib>

std::string EnvironmentHandling::getKey(VQKeys key)
{
    switch (key) {
    case ToolVersion:
        return "VQ_TOOL_VERSION";
    case FrameworkVersion:
        return "VQ_FW_VERSION";
    }
    return std::string();
}

std::string EnvironmentHandling::get(const std::string &name)
{
    const char *value = std::getenv(name.c_str());
    return value ? std::string(value) : std::string();
}

void EnvironmentHandling::set(const std::string &name, const std::string &value)
{
    ::setenv(name.c_str(), value.c_str(), 1);
}

void EnvironmentHandling::prepend(const std::string &name, const std::string &value)
{
    if (value.empty())
        return;
    // Example: PATH "/usr/bin" with value "/opt/vq/bin" becomes "/opt/vq/bin:/usr/bin"; an entry
    // already present is added again.
    const std::string present = get(name);
    set(name, present.empty() ? value : value + ":" + present);
}

void EnvironmentHandling::append(const std::string &name, const std::string &value)
{
    if (value.empty())
        return;
    const std::string present = get(name);
    set(name, present.empty() ? value : present + ":" + value);
}
