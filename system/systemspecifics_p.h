#pragma once
// Helpers shared by the source files of SystemSpecifics; not part of its interface.

#include <QByteArray>
#include <QDBusMessage>
#include <QProcessEnvironment>
#include <QString>
#include <QVariantList>

#include <optional>
#include <string>

#include <sys/types.h>

namespace SystemSpecificsPrivate {

// The box user and its group; root is 0:0.
constexpr uid_t BoxUserId = 1000;
constexpr gid_t BoxGroupId = 1000;

// Gives path to user:group. Every name of the path is opened in turn and a
// symbolic link is followed only when root owns it and it lies in a directory
// the box user cannot write; any other link on the way (a trailing "/" included)
// refuses the change with a warning. Such a link as the last name is followed
// to a directory; in place of a file the link itself changes. A failed change
// logs the critical message.
// True when path now belongs to user:group.
bool changeOwner(const QString &path, uid_t user, gid_t group);

// SystemSpecifics::chownToUser with its outcome: true when the process does not
// run as root (nothing to do) or when path now belongs to the box user.
bool giveToBoxUser(const QString &path);

// An environment that holds only LANG=C.
QProcessEnvironment plainCLocale();

// The first line of path whose first blank-separated word equals key: the
// next word read as an unsigned decimal number (0 when it is not one).
// No value when the file cannot be read or no line starts with key.
std::optional<quint64> keyedNumber(const QString &path, const QByteArray &key);

// The text of a symbolic link. No value when it cannot be read or does not fit
// a PATH_MAX buffer (a truncated target is never used).
std::optional<QByteArray> readLinkText(const QString &path);

// What replaceFile does with a symbolic link at its path.
enum class LinkAtPath {
    Replace,       // the link gives way to the new file; nothing is written through it
    FollowInPlace, // a host file in a directory only root may change: the link was put
                   // there by the administrator, so it stays and its file is rewritten
};

// Replaces the content of path: written to a temporary file in the same
// directory, flushed to disk and renamed over path. An existing file's owner
// and mode are kept; a new file gets newFileMode. A symbolic link at path is
// handled as linkAtPath says. A file that cannot be renamed over (a bind mount:
// EBUSY, or EXDEV) is rewritten in place; in-place writes are flushed to disk too.
bool replaceFile(const QString &path, const QByteArray &content, mode_t newFileMode,
                 LinkAtPath linkAtPath = LinkAtPath::Replace);

// A blocking method call on the system bus with the interactive flag left to
// the caller's arguments. The reply (an error or invalid message on failure).
QDBusMessage callSystemService(const QString &service, const QString &path, const QString &interface,
                               const QString &method, const QVariantList &arguments);
bool callSucceeded(const QDBusMessage &reply);

// Input checks: true when the text may be used.
bool isValidHostName(const QString &name);     // RFC 1123 host name
// Blank-separated host names or address literals (empty: none named).
bool isValidNtpServer(const QString &servers);
bool isValidZoneName(const QString &zone);     // relative zoneinfo name
bool isValidInterfaceName(const QString &name);
bool isValidProgramName(const std::string &name);

} // namespace SystemSpecificsPrivate
