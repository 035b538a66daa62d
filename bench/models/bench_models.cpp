// Prints how long reading and writing a ~5 MB JSON list body takes through the
// generated models, next to a bare QJsonDocument parse and write of the same
// text, their ratio beside its goal, and the peak memory. Two lists: one of the
// test model with a field of every kind, one of the box detail answer (the
// largest model, with nested lists). Bare and model runs alternate round by
// round so that both see the same machine load. Figures only; nothing is
// asserted.
//
//   bench_models [megabytes] [rounds]

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "PlGetBoxDetailResponse.h"
#include "PlHelpers.h"
#include "PlModelField.h"
#include "PlTestAll.h"

using namespace PlayerAPI;

namespace {

constexpr double readGoal = 1.6;
constexpr double writeGoal = 1.5;

const char testAllElement[] =
    R"({"text":"element number %1 with some words","count":%1,"big":1099511627776,)"
    R"("flag":true,"ratio":%1.25,"when":"2024-03-01T12:00:05Z","blob":"aGVsbG8gd29ybGQ=",)"
    R"("colour":"DarkGreen","part":{"label":"part %1","size":3},"texts":["a","b","c"],)"
    R"("numbers":[1,2,3,4],"byName":{"x":"1","y":"2"},"categoryIDs":[7,8]})";

const char boxDetailElement[] =
    R"({"boxId":"B-%1","customerSalt":"c2FsdC0%1","name":"Lobby screen %1","address":"Main Street %1",)"
    R"("postCode":"8001","city":"Zurich","country":"CH","phoneNumber":"+41 44 000 00 %1","faxNumber":"",)"
    R"("email":"box%1@example.com","hostName":"box-%1","offlineAllowed":true,)"
    R"("additionalProperties":[{"label":"Floor","value":"2"},{"label":"Room","value":"%1"}],)"
    R"("latitude":47.3769,"longitude":8.5417,"temperatureUnit":"Celsius","editionGuid":"6f1c2a-%1",)"
    R"("categories":[{"id":12,"name":"Entrance","screens":[1,2]},{"id":%1,"name":"Hall","screens":[3]}],)"
    R"("pendingTimezone":"Europe/Zurich","location":{"id":5,"parentId":1,"name":"Building A"},)"
    R"("locations":[{"id":5,"parentId":1,"name":"Building A"},{"id":1,"parentId":0,"name":"Campus"}]})";

QByteArray makeBody(const char *element, qint64 targetBytes)
{
    const QString pattern = QString::fromLatin1(element);
    QByteArray body = "[";
    for (int i = 0; body.size() < targetBytes; ++i) {
        if (i)
            body += ',';
        body += pattern.arg(i).toLatin1();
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

// CPU time of this thread: on a busy machine it stays near what an idle one
// would show, where wall-clock time also counts the waits for a core.
class CpuTimer
{
public:
    void start() { m_start = now(); }
    void restart() { start(); }

private:
    friend double msSince(CpuTimer &timer);
    static double now()
    {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
    }
    double m_start = 0;
};

double msSince(CpuTimer &timer)
{
    const double end = CpuTimer::now();
    const double ms = end - timer.m_start;
    timer.m_start = end;
    return ms;
}

template<typename M>
void run(const char *title, const char *element, int megabytes, int rounds)
{
    const QByteArray body = makeBody(element, qint64(megabytes) * 1024 * 1024);
    QList<double> bareRead, bareWrite, modelRead, modelWrite;
    qsizetype elements = 0;
    QByteArray bareText;
    QString modelText;

    for (int round = 0; round < rounds; ++round) {
        CpuTimer timer;
        timer.start();
        {
            const QJsonDocument doc = QJsonDocument::fromJson(body);
            bareRead << msSince(timer);
            bareText = doc.toJson(QJsonDocument::Indented);
            bareWrite << msSince(timer);
        }
        timer.restart();
        {
            QList<M> models;
            const QJsonDocument doc = QJsonDocument::fromJson(body); // freed after the timing, as above
            fromJsonValue(models, doc.array());
            modelRead << msSince(timer);
            elements = models.size();
            modelText = toIndentedJson(models); // the text of a list body
            modelWrite << msSince(timer);
        }
    }

    const double br = median(bareRead), bw = median(bareWrite), mr = median(modelRead), mw = median(modelWrite);
    std::printf("-- %s: %.2f MiB, %lld elements, %d rounds (medians of thread CPU time)\n", title, body.size() / 1048576.0,
                static_cast<long long>(elements), rounds);
    std::printf("read   bare QJsonDocument %8.1f ms   models (parse + fromJson) %8.1f ms   ratio %.2f (goal <= %.1f)\n",
                br, mr, mr / br, readGoal);
    std::printf("write  bare QJsonDocument %8.1f ms   models (indented text)    %8.1f ms   ratio %.2f (goal <= %.1f)\n",
                bw, mw, mw / bw, writeGoal);
    std::printf("total  bare %8.1f ms   models %8.1f ms   ratio %.2f\n", br + bw, mr + mw, (mr + mw) / (br + bw));
    std::printf("same text written: %s\n", bareText == modelText.toUtf8() ? "yes" : "no");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int megabytes = argc > 1 ? atoi(argv[1]) : 5;
    const int rounds = argc > 2 ? atoi(argv[2]) : 7;

    run<PlTestAll>("list of a model with a field of every kind", testAllElement, megabytes, rounds);
    run<PlGetBoxDetailResponse>("list of box details (nested lists)", boxDetailElement, megabytes, rounds);
    std::printf("peak memory: %ld KiB\n", peakKiB());
    return 0;
}
