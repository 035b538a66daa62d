#pragma once
// Starting programs as child processes (optionally under another user),
// waiting for them, checking processes, dropping the privileges of the
// calling process and placing the windows of a process on the X display.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

// The user name of uid's user-database entry; no name when there is none.
std::optional<std::string> userNameFromId(uid_t uid);
// The primary group of uid's user-database entry; 0 when there is none.
gid_t groupIdFromId(uid_t uid);
// True when uid is greater than 0 and differs from the real user id of the process.
bool changeUidRequired(int uid);

class ProcessHandling
{
public:
    // One started child.
    struct ProcessInfo
    {
        int exitCode = 0; // -1 when the child could not be created; set by waitForTermination
        int pid = 0;      // 0 when the child could not be created
        std::string program;
        // Every argument preceded by one blank, so that program + arguments is the command line.
        std::string arguments;
        bool valid = true;
        std::string message;
    };

    // Starts path with args as a child process under uid (no switch for uid 0 or
    // below, or the current user). The options after uid belong to the interface
    // shared by every platform and have no effect here. Path is looked up along
    // PATH when it holds no slash. The child always gets XDG_RUNTIME_DIR set to
    // the runtime directory of the box user. A child that cannot switch user (its
    // groups included) or start the program reports why on standard error and
    // ends with exit code 127, without running anything.
    static std::shared_ptr<ProcessInfo> runProgram(const std::string &path,
                                                   const std::vector<std::string> &args, int uid,
                                                   bool hidden, bool detached,
                                                   const std::string &workingDirectory,
                                                   bool newConsole, bool elevated, bool inheritHandles);

    // Blocks until the child ends; records its exit status (-1 when a signal ended it).
    // False (exit code -1) when there is no such child or it was collected already.
    static bool waitForTermination(std::shared_ptr<ProcessInfo> info);

    // Collects pid when it is an ended child, then tells whether signal 0 can be sent to it.
    static bool isRunning(int pid);

    // Nothing to release on this platform.
    static void cleanupProcess(std::shared_ptr<ProcessInfo> info);

    // Switches the calling process to uid and its groups. True when the process
    // now runs as uid or needed no change; false, with nothing changed, when the
    // user's groups cannot be set.
    static bool dropPrivileges(int uid);

    // True when the real or the effective user id is 0.
    static bool hasAdminRights();

    // Moves (x, y both 0 or more), sizes (width, height both above 0) and
    // optionally activates every window that xdotool finds for pid. False when
    // the search cannot run or finds nothing.
    static bool setMainWindowPosition(int pid, bool activate, bool keepOnTop, int x, int y,
                                      int width, int height);
};
