#pragma once

#include <string>

// Reads and edits the process environment on plain byte strings.
class EnvironmentHandling
{
public:
    // Environment variables that hold versions of the installed software.
    enum VQKeys {
        ToolVersion = 0,      // "VQ_TOOL_VERSION"
        FrameworkVersion = 1, // "VQ_FW_VERSION"
    };

    // The variable name of a key; empty for any other value.
    static std::string getKey(VQKeys key);

    // The variable's value; empty when it is not set (unset and empty are not told apart).
    static std::string get(const std::string &name);

    // Sets the variable, overwriting an existing value.
    static void set(const std::string &name, const std::string &value);

    // Edit a ":"-separated list variable (PATH style). An empty value changes nothing.
    static void prepend(const std::string &name, const std::string &value);
    static void append(const std::string &name, const std::string &value);
};
