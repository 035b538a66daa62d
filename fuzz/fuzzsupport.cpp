#include "fuzzsupport.h"

#include "vqtest.h"

#include <QFileInfo>

#include <cstdio>
#include <cstdlib>

namespace vqfuzz {

namespace {

void dropMessage(QtMsgType, const QMessageLogContext &, const QString &)
{
}

} // namespace

void quietMessages()
{
    // The library's logger takes the message handler over when it is first
    // used and, never initialised here, keeps every line for its start: some
    // 1 KB an input, unbounded.
    qputenv("VQ_DISABLE_LOGGER", "1");
    qInstallMessageHandler(dropMessage);
}

QString useTemporaryRoots()
{
    // In memory where that is possible: files are written and synced for
    // every input, and a disk makes that the slowest part of the run.
    if (QFileInfo(QStringLiteral("/dev/shm")).isWritable())
        qputenv("TMPDIR", "/dev/shm");
    // Lives until exit; its destructor removes the directory.
    static vqtest::TempRoots roots;
    return roots.dataRoot();
}

void fail(const char *what, const QByteArray &detail)
{
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    if (!detail.isEmpty())
        std::fprintf(stderr, "  %s\n", detail.constData());
    std::fflush(stderr);
    std::abort();
}

} // namespace vqfuzz
