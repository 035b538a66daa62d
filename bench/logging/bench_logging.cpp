// Prints what a log line costs its caller through the logging facade: lines per second and
// the p50/p99 time of one call for the file, threaded-file and journal back-ends with 1 and
// 4 calling threads, and the cost of a debug line that the filter rules drop. Each figure
// stands beside its goal where there is one. Figures only; nothing is asserted.
//
//   bench_logging [lines per thread]
//
// The logger is set up once per process, so every case runs in a child process of its own
// (this program again, with "--case"), its files below a temporary directory. The journal
// back-end sends each entry over a stand-in datagram socket of the child, in the journal's
// native form, instead of to the host's journal.

#include "config/pathbuilder.h"
#include "logging/journallogger.h"
#include "logging/logger.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

Q_LOGGING_CATEGORY(lcBench, "bench")

namespace {

using Clock = std::chrono::steady_clock;

const char kTool[] = "vqbenchlog";
const char kEndMarker[] = "bench end marker";

// ---- The stand-in journal -------------------------------------------------------------

int g_journalSender = -1;

// Like the journal's own client: every field followed by a line feed, one datagram.
int sendToStandIn(const struct iovec *fields, int count)
{
    struct iovec parts[64];
    static char newline = '\n';
    int used = 0;
    for (int i = 0; i < count && used + 2 <= 64; ++i) {
        parts[used++] = fields[i];
        parts[used++] = {&newline, 1};
    }
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = size_t(used);
    return ::sendmsg(g_journalSender, &message, MSG_NOSIGNAL) < 0 ? -errno : 0;
}

int discardEntry(const struct iovec *, int)
{
    return 0;
}

// Reads and drops every entry until the sending end closes.
class StandInJournal
{
public:
    bool start()
    {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, ends) != 0)
            return false;
        g_journalSender = ends[0];
        m_receiver = ends[1];
        m_reader = std::thread([this] {
            std::vector<char> buffer(1 << 16);
            while (::recv(m_receiver, buffer.data(), buffer.size(), 0) > 0) {
            }
        });
        JournalLogger::setSendFunction(sendToStandIn);
        return true;
    }
    ~StandInJournal()
    {
        if (g_journalSender < 0)
            return;
        // The logger's last lines at exit go nowhere, never to the host's journal.
        JournalLogger::setSendFunction(discardEntry);
        ::shutdown(g_journalSender, SHUT_RDWR);
        ::shutdown(m_receiver, SHUT_RDWR);
        m_reader.join();
        ::close(g_journalSender);
        ::close(m_receiver);
        g_journalSender = -1;
    }

private:
    int m_receiver = -1;
    std::thread m_reader;
};

// ---- One case, in a child process -----------------------------------------------------

double percentile(std::vector<qint64> &values, double fraction)
{
    if (values.empty())
        return 0;
    const size_t index = std::min(values.size() - 1, size_t(fraction * double(values.size())));
    std::nth_element(values.begin(), values.begin() + qsizetype(index), values.end());
    return double(values[index]);
}

QString logFilePath()
{
    return QString::fromStdString(PathBuilder::getLogDirectory(kTool))
        + QDate::currentDate().toString(QStringLiteral("yyyyMMdd'.log'"));
}

bool fileEndsWithMarker(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() < 64)
        return false;
    file.seek(file.size() - 64);
    return file.readAll().contains(kEndMarker);
}

// Prints "lines/s p50-ns p99-ns written-lines/s".
int runBackend(const QString &backend, int threads, int lines)
{
    Logger::Backends backends;
    StandInJournal journal;
    if (backend == QLatin1String("file")) {
        backends = Logger::File;
    } else if (backend == QLatin1String("threaded")) {
        backends = Logger::FileThreaded;
    } else if (backend == QLatin1String("journal")) {
        if (!journal.start())
            return 2;
        backends = Logger::Journal;
    } else {
        return 2;
    }
    Logger::init(QString::fromLatin1(kTool), QStringLiteral("1"), Logger::Tool, Logger::INFO, backends);

    std::vector<std::vector<qint64>> took(size_t(threads), std::vector<qint64>(static_cast<size_t>(lines)));
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> callers;
    for (int t = 0; t < threads; ++t) {
        callers.emplace_back([&, t] {
            std::vector<qint64> &mine = took[size_t(t)];
            ++ready;
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < lines; ++i) {
                const auto start = Clock::now();
                qCInfo(lcBench, "bench line %d of thread %d with a few more words", i, t);
                mine[size_t(i)] = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
            }
        });
    }
    while (ready.load() < threads)
        std::this_thread::yield();
    QElapsedTimer wall;
    wall.start();
    go = true;
    for (auto &caller : callers)
        caller.join();
    const double callersSecs = double(wall.nsecsElapsed()) / 1e9;

    // The threaded back-end writes after the callers return: written is when the file holds
    // the last line.
    double writtenSecs = callersSecs;
    if (backend == QLatin1String("threaded")) {
        qCInfo(lcBench, "%s", kEndMarker);
        const QString path = logFilePath();
        while (!fileEndsWithMarker(path) && wall.elapsed() < 600000)
            QThread::msleep(1);
        writtenSecs = double(wall.nsecsElapsed()) / 1e9;
    }

    std::vector<qint64> all;
    all.reserve(size_t(threads) * size_t(lines));
    for (const auto &mine : took)
        all.insert(all.end(), mine.begin(), mine.end());
    const double total = double(all.size());
    const double p50 = percentile(all, 0.50);
    const double p99 = percentile(all, 0.99);
    std::printf("%.0f %.0f %.0f %.0f\n", total / callersSecs, p50, p99, total / writtenSecs);
    std::fflush(stdout);
    return 0;
}

// Prints the nanoseconds of one filtered-out qCDebug line and of one Logger::write of a
// debug line below the level.
int runFiltered(int lines)
{
    Logger::init(QString::fromLatin1(kTool), QStringLiteral("1"), Logger::Tool, Logger::INFO, Logger::File);
    const int rounds = std::max(lines * 50, 1000000);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rounds; ++i)
        qCDebug(lcBench, "filtered line %d", i);
    const double categoryNs = double(timer.nsecsElapsed()) / rounds;
    timer.restart();
    for (int i = 0; i < rounds; ++i)
        Logger::write(Logger::DEBUG, QStringLiteral("filtered line"));
    const double writeNs = double(timer.nsecsElapsed()) / rounds;
    std::printf("%.2f %.2f\n", categoryNs, writeNs);
    std::fflush(stdout);
    return 0;
}

// ---- The parent: runs every case and prints the table -----------------------------------

QStringList runCase(const QTemporaryDir &dir, const QStringList &arguments)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &name : env.keys()) {
        if (name.startsWith(QLatin1String("VQ_")))
            env.remove(name);
    }
    const QString root = dir.path() + QLatin1Char('/') + arguments.join(QLatin1Char('_'));
    QDir().mkpath(root + QStringLiteral("/home"));
    env.insert(QStringLiteral("VQ_DATA_ROOT"), root + QStringLiteral("/data"));
    env.insert(QStringLiteral("VQ_INSTALL_ROOT"), root + QStringLiteral("/install"));
    env.insert(QStringLiteral("VARQUILLE_PATH_PREFIX"), root);
    env.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--case")} + arguments);
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        std::fprintf(stderr, "case %s failed: %s\n", qPrintable(arguments.join(QLatin1Char(' '))),
                     child.readAllStandardError().constData());
        return {};
    }
    return QString::fromLatin1(child.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 5 && args.at(1) == QLatin1String("--case")) {
        const int threads = args.at(3).toInt();
        const int lines = args.at(4).toInt();
        if (args.at(2) == QLatin1String("filtered"))
            return runFiltered(lines);
        return runBackend(args.at(2), threads, lines);
    }

    const int lines = args.size() > 1 ? std::max(1000, args.at(1).toInt()) : 50000;
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;

    std::printf("log lines through qCInfo and the facade, %d per calling thread\n", lines);
    std::printf("%-22s %8s %14s %10s %10s %16s\n", "back-end", "threads", "calls/s", "p50 us", "p99 us",
                "written lines/s");
    bool ok = true;
    for (const char *backend : {"file", "threaded", "journal"}) {
        for (int threads : {1, 4}) {
            const QStringList r = runCase(dir, {QString::fromLatin1(backend), QString::number(threads),
                                                QString::number(lines)});
            if (r.size() != 4) {
                ok = false;
                continue;
            }
            const double p99us = r.at(2).toDouble() / 1000;
            const QString name = QString::fromLatin1(backend) == QLatin1String("threaded")
                ? QStringLiteral("threaded file")
                : QString::fromLatin1(backend) == QLatin1String("journal") ? QStringLiteral("journal (stand-in)")
                                                                           : QStringLiteral("file");
            std::printf("%-22s %8d %14.0f %10.2f %10.2f %16.0f", qPrintable(name), threads, r.at(0).toDouble(),
                        r.at(1).toDouble() / 1000, p99us, r.at(3).toDouble());
            if (name == QLatin1String("threaded file") && threads == 4)
                std::printf("   (goal: p99 < 20 us: %s)", p99us < 20 ? "met" : "MISSED");
            std::printf("\n");
        }
    }
    const QStringList filtered = runCase(dir, {QStringLiteral("filtered"), QStringLiteral("1"), QString::number(lines)});
    if (filtered.size() == 2) {
        const double ns = filtered.at(0).toDouble();
        std::printf("filtered-out debug line (qCDebug, category rules): %.2f ns   (goal: < 50 ns: %s)\n", ns,
                    ns < 50 ? "met" : "MISSED");
        std::printf("filtered-out debug line (Logger::write below the level): %.2f ns\n", filtered.at(1).toDouble());
    } else {
        ok = false;
    }
    return ok ? 0 : 1;
}
