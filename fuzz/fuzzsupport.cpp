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
