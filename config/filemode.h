#pragma once

#include <QString>

#include <sys/types.h>

namespace vq {
namespace filemode {

// Adds the bits of add and clears the bits of remove on the file at path. A symbolic
// link is never followed: a link (or a path that cannot be opened) is left alone.
// Returns true when the file now has the wanted bits.
bool adjust(const QString &path, mode_t add, mode_t remove);

// Creates path as an empty file with the given mode when nothing exists there yet.
// Never follows a symbolic link. Returns true when a file was created.
bool createIfMissing(const QString &path, mode_t mode);

} // namespace filemode
} // namespace vq
