#pragma once
// A table of every generated operation (written by tools/plopgen.py --catalog),
// so that the frame's tests run on each operation the tables define.

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVariant>

#include <functional>

#include "PlApiBase.h"
#include "PlHttpRequest.h"

struct ApiOperationEntry
{
    const char *apiClass = "";
    const char *operation = "";
    const char *method = "";
    const char *pathTemplate = "";
    const char *expectedPath = ""; // the path with the catalogue's sample arguments, encoded
    bool secured = false;
    bool hasResult = false;
    bool hasDefault = false;
    bool download = false;         // a 2xx answer is a file
    bool logsBody = true;          // a body is written to the debug log (masked)
    QList<int> documentedCodes;    // 200 included
    QList<int> errorModelCodes;    // codes with a result_<code> member
    std::function<PlayerAPI::PlApiBase *(QObject *parent)> create;
    // Every optional argument absent.
    std::function<PlayerAPI::PlHttpRequestWorker *(PlayerAPI::PlApiBase *api)> call;
    std::function<int(PlayerAPI::PlHttpRequestWorker *reply)> responseCode;

    // Every optional argument present, with sample values:
    std::function<PlayerAPI::PlHttpRequestWorker *(PlayerAPI::PlApiBase *api)> callWithSamples;
    QByteArray sampleTarget;                         // path and query they give, encoded
    QList<QPair<QByteArray, QByteArray>> sampleHeaders; // header parameters they give
    QList<QByteArray> secretTexts;                   // encoded values of secret parameters
    const char *bodyKind = "";                       // "", "model", "list" or "json"
    QByteArray sampleBody;                           // json: the exact body; else the JSON it holds

    // The 200 result (kinds as the generator names them; "" for none): a
    // sample answer body and the value it gives, as a one-element JSON array.
    const char *resultKind = "";
    QByteArray sampleAnswer;
    QByteArray expectedResult;
    std::function<QJsonValue(PlayerAPI::PlHttpRequestWorker *reply)> resultJson;
    std::function<QJsonValue()> initialResult; // of a result object that read nothing
    std::function<QJsonValue(const QVariant &summary)> summaryJson;
    // "detail" of result_<code> (0: result_0); empty for a code without member.
    std::function<QString(PlayerAPI::PlHttpRequestWorker *reply, int code)> errorDetail;
};

const QList<ApiOperationEntry> &apiCatalog();
