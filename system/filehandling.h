#pragma once

#include <string>

// Path checks and the "current" link of versioned directory trees
// (<root>/<version> directories plus a link whose target is one of them).
class FileHandling
{
public:
    FileHandling() = default;

    static bool fileExists(const std::string &path);
    static bool directoryExists(const std::string &path);
    static bool isExecutable(const std::string &path);
    static bool isSymLink(const std::string &path);
    static bool isSymLink(unsigned int mode);
    static bool removeFile(const std::string &path);

    // The canonical absolute path with every link resolved; empty when it cannot be resolved.
    static std::string getSymlinkTarget(const std::string &path);
    // The path of the running program.
    static std::string getApplicationFilePath();

    // The name of the version the link points at; empty when it is no link or cannot be resolved.
    static std::string getCurrent(const std::string &linkPath);

    // 0: link to an existing directory, 1: link to something else or nothing,
    // 2: exists but is no link, 3: does not exist. Sets version to the last element
    // of the link's target for codes 0 and 1.
    static int isValidCurrent(std::string linkPath, std::string &version, std::string root);

    // Points linkPath at <root>/<version>. 1: the version's directory is missing
    // (nothing changed), 3: the new link could not be put in place (the old one stays),
    // otherwise the code of isValidCurrent on the new link.
    static int setCurrent(std::string linkPath, std::string &version, std::string root);
};
