// Prints how long reading and writing a ~5 MB JSON list body takes through the
// generated models, next to a bare QJsonDocument parse and write of the same
// text, their ratio and the peak memory. Figures only; nothing is asserted.
//
//   bench_models [megabytes] [rounds]

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextStream>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

#include "PlHelpers.h"
#include "PlTestAll.h"

using namespace PlayerAPI;

namespace {

QByteArray makeBody(qint64 targetBytes)
{
    const QByteArray element = R"({"text":"element number %1 with some words","count":%1,"big":1099511627776,)"
                               R"("flag":true,"ratio":%1.25,"when":"2024-03-01T12:00:05Z","blob":"aGVsbG8gd29ybGQ=",)"
                               R"("colour":"DarkGreen","part":{"label":"part %1","size":3},"texts":["a","b","c"],)"
                               R"("numbers":[1,2,3,4],"byName":{"x":"1","y":"2"},"categoryIDs":[7,8]})";
    QByteArray body = "[";
    for (int i = 0; body.size() < targetBytes; ++i) {
        if (i)
            body += ',';
        body += QString::fromLatin1(element).arg(i).toLatin1();
    }
    body += ']';
    return body;
}

long peakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int megabytes = argc > 1 ? atoi(argv[1]) : 5;
    const int rounds = argc > 2 ? atoi(argv[2]) : 7;
    const QByteArray body = makeBody(qint64(megabytes) * 1024 * 1024);

    QList<double> bareRead, bareWrite, modelRead, modelWrite;
    qsizetype elements = 0;
    QByteArray bareText, modelText;

    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        const QJsonDocument doc = QJsonDocument::fromJson(body);
        bareRead << timer.nsecsElapsed() / 1e6;
        timer.restart();
        bareText = doc.toJson(QJsonDocument::Indented);
        bareWrite << timer.nsecsElapsed() / 1e6;
    }
    const long afterBare = peakKiB();

    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        QList<PlTestAll> models;
        const QJsonDocument doc = QJsonDocument::fromJson(body); // freed after the timing, as above
        fromJsonValue(models, doc.array());
        modelRead << timer.nsecsElapsed() / 1e6;
        elements = models.size();
        timer.restart();
        modelText = QJsonDocument(toJsonValue(models).toArray()).toJson(QJsonDocument::Indented);
        modelWrite << timer.nsecsElapsed() / 1e6;
    }
    const long afterModels = peakKiB();

    const double br = median(bareRead), bw = median(bareWrite), mr = median(modelRead), mw = median(modelWrite);
    std::printf("body: %.2f MiB, %lld elements, %d rounds (medians)\n", body.size() / 1048576.0,
                static_cast<long long>(elements), rounds);
    std::printf("read   bare QJsonDocument %8.1f ms   models (parse + fromJson) %8.1f ms   ratio %.2f\n", br, mr,
                mr / br);
    std::printf("write  bare QJsonDocument %8.1f ms   models (asJson + write)   %8.1f ms   ratio %.2f\n", bw, mw,
                mw / bw);
    std::printf("total  bare %8.1f ms   models %8.1f ms   ratio %.2f\n", br + bw, mr + mw, (mr + mw) / (br + bw));
    std::printf("same text written: %s\n", bareText == modelText ? "yes" : "no");
    std::printf("peak memory: %ld KiB after the bare runs, %ld KiB after the model runs\n", afterBare, afterModels);
    return 0;
}
