#pragma once
// Shared set-up of the fuzz targets. Each target defines
// LLVMFuzzerTestOneInput (and, when it needs set-up, LLVMFuzzerInitialize);
// under clang they link with libFuzzer, in the normal build with
// replaymain.cpp, which feeds them the files of their corpus.

#include <QByteArray>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>

namespace vqfuzz {

// Drops every Qt message: the code under test logs refusals, and a fuzzer
// that prints each of them runs at a fraction of its speed. Messages are
// still formatted, so the logging paths are exercised.
void quietMessages();

// Points VQ_DATA_ROOT, VQ_INSTALL_ROOT, VARQUILLE_PATH_PREFIX and HOME into a
// temporary directory of this process (removed at exit); returns the data root.
QString useTemporaryRoots();

inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// Stops the process with a message when a property of the code under test
// does not hold; the fuzzer keeps the input as a finding.
[[noreturn]] void fail(const char *what, const QByteArray &detail = QByteArray());

inline void check(bool condition, const char *what, const QByteArray &detail = QByteArray())
{
    if (!condition)
        fail(what, detail);
}

} // namespace vqfuzz
