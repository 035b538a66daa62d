#pragma once
// A table of every generated operation (written by tools/plopgen.py --catalog),
// so that the frame's tests run on each operation the tables define.

#include <QList>
#include <QObject>

#include <functional>

#include "PlApiBase.h"
#include "PlHttpRequest.h"

struct ApiOperationEntry
{
    const char *apiClass;
    const char *operation;
    const char *method;
    const char *pathTemplate;
    const char *expectedPath; // the path with the catalogue's sample arguments, encoded
    bool secured;
    bool hasResult;
    bool hasDefault;
    QList<int> documentedCodes;  // 200 included
    QList<int> errorModelCodes;  // codes with a result_<code> member
    std::function<PlayerAPI::PlApiBase *(QObject *parent)> create;
    std::function<PlayerAPI::PlHttpRequestWorker *(PlayerAPI::PlApiBase *api)> call;
    std::function<int(PlayerAPI::PlHttpRequestWorker *reply)> responseCode;
};

const QList<ApiOperationEntry> &apiCatalog();
