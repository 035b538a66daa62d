#!/usr/bin/env python3
"""Writes one Pl<Area>Api.h/.cpp pair per operation class of the tables.

    plopgen.py --models MODELTABLE... --out <dir> OPTABLE...   generate into <dir>
    plopgen.py --models MODELTABLE... --list OPTABLE...        print the class names

Operation table format (UTF-8 text, "#" starts a comment):

    api PlServiceDiscoveryApi                  # an operation class, derived from PlApiBase
        op getByName GET /api/v1.5/ServiceDiscovery/{name} secured
            path    name    QString            # <name> <type> [secret], in argument order
            200     PlServiceInfo              # result type of status 200 (none: no result)
            401                                # documented, no body read
            404     PlProblemDetails           # result_404
            default                            # result_0, a PlProblemDetails

A block starts with "api <Class>" at the start of a line.  Its indented rows
are, for each operation, one "op <name> <METHOD> <path> [options]" row
followed by that operation's rows:

    path <name> <type> [secret]     a path parameter, "{name}" in the path
    query <name> <type> [secret]    an optional query parameter
    header <name> <type>            an optional header parameter
    body model <Class>          an optional object model body
    body list <type>            an optional list body (models, QString, qint32)
    body json                   a free-form JSON body, always sent
    <code> [<type>]             a documented status; for 200 the result type,
                                for others the error model (PlProblemDetails or
                                PlValidationProblemDetails)
    default                     undocumented statuses fill result_0

Parameter types: QString qint32 qint64 bool double.  Result types: a model or
enumeration class of the model tables, QList<model>, QList<QString>,
QMap<QString,enumeration>, QString, bool, QDateTime.

Operation options: "secured" sends the bearer token; "nolog" keeps the
request body out of the debug log (every other body is logged through
bodyForLog, which masks secret keys); "download" marks an operation whose
2xx answer is a file saved by the request worker (it has no 200 result).
A "secret" parameter is shown as "***" in the info line of the request URL.

Operations are kept in code-unit order of their names: the order of the
server configurations, of the result classes and of the signals.

The request and result mechanics are hand-written once in playerapi/api
(PlApiBase, PlApiReply.h); the generated classes only name their operations.
"""

import argparse
import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import pltables  # noqa: E402

GENERATOR = 'tools/plopgen.py'

METHODS = ('GET', 'POST', 'PUT', 'DELETE')
PARAM_TYPES = {'QString': 'QString', 'qint32': 'qint32', 'int': 'qint32', 'qint64': 'qint64',
               'bool': 'bool', 'double': 'double'}
OP_RE = re.compile(r'^[a-z][A-Za-z0-9]*$')
NAME_RE = re.compile(r'^[A-Za-z_][A-Za-z0-9_.-]*$')
IDENT_RE = re.compile(r'^[A-Za-z_][A-Za-z0-9_]*$')
ERROR_MODELS = ('PlProblemDetails', 'PlValidationProblemDetails')


class Param:
    def __init__(self, where, name, cpp_type, secret=False):
        self.where = where
        self.name = name
        self.type = cpp_type
        self.secret = secret

    @property
    def arg(self):
        base = re.sub(r'[^A-Za-z0-9_]', '_', self.name)
        return base if IDENT_RE.match(base) else 'p_' + base


class Result:
    """The 200 result: kind is object, enum, objectlist, textlist, enummap, text, bool, datetime."""

    def __init__(self, kind, cpp, classes):
        self.kind = kind
        self.cpp = cpp
        self.classes = classes

    @property
    def by_value(self):
        return self.kind in ('bool', 'datetime', 'textlist')


class Operation:
    def __init__(self, name, method, path, flags, source, line):
        self.name = name
        self.method = method
        self.path = path
        self.secured = 'secured' in flags
        self.log_body = 'nolog' not in flags
        self.download = 'download' in flags
        self.source = source
        self.line = line
        self.params = []
        self.body = None          # (kind, cpp type or None)
        self.result = None        # Result or None
        self.codes = {}           # code -> error model class or None
        self.has_default = False

    @property
    def reply(self):
        return self.name[:1].upper() + self.name[1:] + 'Reply'

    @property
    def has_secret(self):
        return any(p.secret for p in self.params)


class Api:
    def __init__(self, name, source, line):
        self.name = name
        self.source = source
        self.line = line
        self.operations = []

    def reply_class(self, op):
        return self.name + op.reply

    def sorted_operations(self):
        return sorted(self.operations, key=lambda op: op.name)


def _result_type(text, models, where):
    try:
        ref = pltables.parse_type(text)
    except ValueError as error:
        raise pltables.TableError(where[0], where[1], str(error))
    kind = None
    if ref.kind == 'scalar':
        kind = {'QString': 'text', 'bool': 'bool', 'QDateTime': 'datetime'}.get(ref.name)
    elif ref.kind == 'class':
        kind = {'model': 'object', 'enum': 'enum'}.get(models.kind_of(ref.name))
    elif ref.kind == 'list':
        element = ref.element
        if element.kind == 'class' and models.kind_of(element.name) == 'model':
            kind = 'objectlist'
        elif element.kind == 'scalar' and element.name == 'QString':
            kind = 'textlist'
    elif ref.kind == 'map':
        element = ref.element
        if element.kind == 'class' and models.kind_of(element.name) == 'enum':
            kind = 'enummap'
    if kind is None:
        raise pltables.TableError(where[0], where[1], 'unsupported result type "%s"' % text)
    return Result(kind, ref.cpp(), ref.classes())


def parse_files(paths, models):
    apis = []
    for path in paths:
        _parse_file(path, models, apis)
    names = set()
    for api in apis:
        if api.name in names or models.kind_of(api.name):
            raise pltables.TableError(api.source, api.line, 'class "%s" is given twice' % api.name)
        names.add(api.name)
        if not api.operations:
            raise pltables.TableError(api.source, api.line, '"%s" has no operation' % api.name)
        for op in api.operations:
            _check_operation(op)
    return apis


def _check_operation(op):
    placeholders = re.findall(r'\{([^}]*)\}', op.path)
    path_params = [p.name for p in op.params if p.where == 'path']
    if sorted(placeholders) != sorted(path_params):
        raise pltables.TableError(op.source, op.line,
                                  'path parameters of %s do not match its path %s' % (op.name, op.path))
    if 200 not in op.codes:
        raise pltables.TableError(op.source, op.line, 'operation %s documents no status 200' % op.name)
    if op.download and op.result:
        raise pltables.TableError(op.source, op.line, 'download %s cannot have a 200 result' % op.name)
    args = set()
    for param in op.params:
        if param.arg in args:
            raise pltables.TableError(op.source, op.line, 'two parameters of %s are named %s' % (op.name, param.arg))
        args.add(param.arg)


def _parse_file(path, models, apis):
    api = None
    op = None
    with open(path, encoding='utf-8') as handle:
        for number, raw in enumerate(handle, 1):
            line = pltables.strip_comment(raw.rstrip('\n'))
            if not line.strip():
                continue
            words = line.split()
            where = (path, number)
            if not line[0].isspace():
                if len(words) != 2 or words[0] != 'api' or not pltables.CLASS_RE.match(words[1]):
                    raise pltables.TableError(path, number, 'expected "api Pl<Area>Api"')
                api = Api(words[1], path, number)
                apis.append(api)
                op = None
                continue
            if api is None:
                raise pltables.TableError(path, number, 'row outside of an api block')
            head = words[0]
            if head == 'op':
                if len(words) < 4 or not OP_RE.match(words[1]) or words[2] not in METHODS \
                        or not words[3].startswith('/'):
                    raise pltables.TableError(path, number, 'expected "op <name> <METHOD> </path> [options]"')
                flags = words[4:]
                for flag in flags:
                    if flag not in ('secured', 'nolog', 'download'):
                        raise pltables.TableError(path, number, 'unknown option "%s"' % flag)
                if any(o.name == words[1] for o in api.operations):
                    raise pltables.TableError(path, number, 'operation "%s" is given twice' % words[1])
                op = Operation(words[1], words[2], words[3], flags, path, number)
                api.operations.append(op)
                continue
            if op is None:
                raise pltables.TableError(path, number, 'row before the first "op" row')
            if head in ('path', 'query', 'header'):
                secret = words[3:] == ['secret'] and head != 'header'
                if len(words) not in (3, 4) or (len(words) == 4 and not secret) \
                        or not NAME_RE.match(words[1]) or words[2] not in PARAM_TYPES:
                    raise pltables.TableError(path, number, 'expected "%s <name> <%s>%s"'
                                              % (head, '|'.join(sorted(set(PARAM_TYPES.values()))),
                                                 '' if head == 'header' else ' [secret]'))
                op.params.append(Param(head, words[1], PARAM_TYPES[words[2]], secret))
            elif head == 'body':
                if op.body is not None:
                    raise pltables.TableError(path, number, 'operation %s has two bodies' % op.name)
                if words[1:] == ['json']:
                    op.body = ('json', None)
                elif len(words) == 3 and words[1] == 'model' and models.kind_of(words[2]) == 'model':
                    op.body = ('model', words[2])
                elif len(words) == 3 and words[1] == 'list':
                    element = words[2]
                    if element in ('QString', 'qint32', 'int'):
                        op.body = ('list', 'QList<%s>' % PARAM_TYPES[element])
                    elif models.kind_of(element) == 'model':
                        op.body = ('list', 'QList<%s>' % element)
                    else:
                        raise pltables.TableError(path, number, 'unsupported list body "%s"' % element)
                else:
                    raise pltables.TableError(path, number, 'expected "body model <Class>", "body list <type>" or "body json"')
            elif head == 'default':
                if len(words) != 1:
                    raise pltables.TableError(path, number, '"default" takes nothing')
                op.has_default = True
            elif head.isdigit():
                code = int(head)
                if code < 100 or code > 599 or code in op.codes:
                    raise pltables.TableError(path, number, 'bad or repeated status %s' % head)
                if len(words) > 2:
                    raise pltables.TableError(path, number, 'expected "<code> [<type>]"')
                model = words[1] if len(words) == 2 else None
                if code == 200:
                    if model:
                        op.result = _result_type(model, models, where)
                elif model is not None and model not in ERROR_MODELS:
                    raise pltables.TableError(path, number, 'error bodies are %s' % ' or '.join(ERROR_MODELS))
                op.codes[code] = model if code != 200 else None
            else:
                raise pltables.TableError(path, number, 'unknown row "%s"' % head)


# ---- C++ text --------------------------------------------------------------

def _cpp_bool(flag):
    return 'true' if flag else 'false'


def _arg_list(op):
    args = []
    for param in op.params:
        if param.where == 'path':
            args.append('const %s &%s' % (param.type, param.arg))
    for param in op.params:
        if param.where in ('query', 'header'):
            args.append('const OptionalParam<%s> &%s' % (param.type, param.arg))
    if op.body is not None:
        kind, cpp = op.body
        if kind == 'json':
            args.append('const QJsonValue &body')
        else:
            args.append('const OptionalParam<%s> &body' % cpp)
    return ', '.join(args)


def _error_members(op):
    members = [(code, model) for code, model in sorted(op.codes.items()) if code != 200 and model]
    return members


def _qualified(cpp):
    return re.sub(r'\b(Pl[A-Za-z0-9_]+)', r'PlayerAPI::\1', cpp)


def _signals(api):
    lines = []
    ops = api.sorted_operations()
    for op in ops:
        r = op.result
        lines.append('void %sSignal(%s);' % (op.name, '%s summary' % _qualified(r.cpp) if r else ''))
    for op in ops:
        r = op.result
        extra = ', %s summary' % _qualified(r.cpp) if r else ''
        lines.append('void %sSignalFull(PlayerAPI::PlHttpRequestWorker *worker%s);' % (op.name, extra))
    for op in ops:
        r = op.result
        lead = '%s summary, ' % _qualified(r.cpp) if r else ''
        lines.append('void %sSignalE(%sQNetworkReply::NetworkError error_type, QString error_str);' % (op.name, lead))
    for op in ops:
        lines.append('void %sSignalEFull(PlayerAPI::PlHttpRequestWorker *worker, '
                     'QNetworkReply::NetworkError error_type, QString error_str);' % op.name)
    return lines


def _includes(api):
    own = set()
    for op in api.operations:
        if op.result:
            own.update(op.result.classes)
        for code, model in op.codes.items():
            if model:
                own.add(model)
        if op.has_default:
            own.add('PlProblemDetails')
        if op.body and op.body[1]:
            own.update(re.findall(r'\bPl[A-Za-z0-9_]+', op.body[1]))
    return sorted(own)


def api_header(api, sources):
    w = pltables.Writer()
    w(pltables.generated_banner(GENERATOR, sources))
    w('#pragma once')
    w()
    for header in ('QDateTime', 'QJsonValue', 'QList', 'QMap', 'QNetworkReply', 'QObject', 'QString'):
        w('#include <%s>' % header)
    w()
    w('#include "OptionalParam.h"')
    w('#include "PlApiBase.h"')
    w('#include "PlHttpRequest.h"')
    for name in _includes(api):
        w('#include "%s.h"' % name)
    w()
    w('namespace PlayerAPI {')
    w()
    w('class %s;' % api.name)
    for op in api.sorted_operations():
        cls = api.reply_class(op)
        w()
        w('// Result of %s::%s; reachable as %s::%s.' % (api.name, op.name, api.name, op.reply))
        w('class %s : public PlHttpRequestWorker' % cls)
        w('{')
        w('    Q_OBJECT')
        w()
        w('public:')
        w('    %s(%s *api, QNetworkAccessManager *manager);' % (cls, api.name))
        w('    ~%s() override;' % cls)
        w()
        if op.result:
            if op.result.by_value:
                w('    %s result() const { return m_result; }' % op.result.cpp)
            else:
                w('    const %s &result() const { return m_result; }' % op.result.cpp)
        for code, model in _error_members(op):
            w('    const %s &result_%d() const { return m_result_%d; }' % (model, code, code))
        if op.has_default:
            w('    const PlProblemDetails &result_0() const { return m_result_0; }')
        w('    int getResponseCode() const;')
        w()
        w('    void process_individual_response() override;')
        w()
        w('private:')
        if op.result:
            w('    %s m_result{};' % op.result.cpp)
        for code, model in _error_members(op):
            w('    %s m_result_%d;' % (model, code))
        if op.has_default:
            w('    PlProblemDetails m_result_0;')
        w('    %s *api;' % api.name)
        w('};')
    w()
    w('class %s : public PlApiBase' % api.name)
    w('{')
    w('    Q_OBJECT')
    w()
    w('public:')
    for op in api.sorted_operations():
        w('    using %s = %s;' % (op.reply, api.reply_class(op)))
    w()
    w('    explicit %s(QObject *parent = nullptr, int timeOut = 0);' % api.name)
    w('    ~%s() override;' % api.name)
    w()
    for op in api.sorted_operations():
        w('    %s *%s(%s);' % (op.reply, op.name, _arg_list(op)))
    w()
    w('Q_SIGNALS:')
    for line in _signals(api):
        w('    ' + line)
    w('};')
    w()
    w('} // namespace PlayerAPI')
    return w.text()


_READERS = {
    'object': 'readObject', 'enum': 'readEnum', 'objectlist': 'readObjectList', 'textlist': 'readTextList',
    'enummap': 'readEnumMap', 'text': 'readText', 'bool': 'readBool', 'datetime': 'readDateTime',
}


def api_source(api, sources):
    w = pltables.Writer()
    w(pltables.generated_banner(GENERATOR, sources))
    w('#include "%s.h"' % api.name)
    w()
    w('#include <QLoggingCategory>')
    w()
    w('#include "PlApiReply.h"')
    w('#include "PlHelpers.h"')
    w()
    w('namespace PlayerAPI {')
    w()
    w('namespace {')
    w('Q_LOGGING_CATEGORY(lc%s, "PlayerAPI.%s", QtWarningMsg)' % (api.name, api.name))
    w('} // namespace')
    for op in api.sorted_operations():
        cls = api.reply_class(op)
        w()
        w('%s::%s(%s *api, QNetworkAccessManager *manager)' % (cls, cls, api.name))
        w('    : PlHttpRequestWorker(api, manager)')
        w('    , api(api)')
        w('{')
        w('}')
        w()
        w('%s::~%s() = default;' % (cls, cls))
        w()
        w('int %s::getResponseCode() const' % cls)
        w('{')
        w('    const int code = getHttpResponseCode();')
        w('    switch (code) {')
        for code in sorted(op.codes):
            w('    case %d:' % code)
        w('        return code;')
        w('    case 0:')
        w('    case -1:')
        w('        return 0;')
        w('    default:')
        w('        return -1;')
        w('    }')
        w('}')
        w()
        w('void %s::process_individual_response()' % cls)
        w('{')
        w('    switch (getHttpResponseCode()) {')
        w('    case 200:')
        if op.result:
            w('        PlReplyBody::%s(m_result, response);' % _READERS[op.result.kind])
        w('        break;')
        for code, model in _error_members(op):
            w('    case %d:' % code)
            w('        PlReplyBody::readObject(m_result_%d, response);' % code)
            w('        break;')
        silent = [c for c, m in sorted(op.codes.items()) if c != 200 and not m]
        if silent:
            for code in silent:
                w('    case %d:' % code)
            w('        break;')
        w('    default:')
        if op.has_default:
            w('        PlReplyBody::readObject(m_result_0, response);')
        w('        break;')
        w('    }')
        summary = 'm_result, ' if op.result else ''
        summary_tail = ', m_result' if op.result else ''
        w('    if (error_type != QNetworkReply::NoError) {')
        w('        emit api->%sSignalE(%serror_type, error_str);' % (op.name, summary))
        w('        emit api->%sSignalEFull(this, error_type, error_str);' % op.name)
        w('    } else {')
        w('        emit api->%sSignal(%s);' % (op.name, 'm_result' if op.result else ''))
        w('        emit api->%sSignalFull(this%s);' % (op.name, summary_tail))
        w('    }')
        w('}')
    w()
    names = ', '.join('QStringLiteral("%s")' % op.name for op in api.sorted_operations())
    w('%s::%s(QObject *parent, int timeOut)' % (api.name, api.name))
    w('    : PlApiBase(parent, timeOut, QStringList { %s }, &lc%s)' % (names, api.name))
    w('{')
    w('}')
    w()
    w('%s::~%s() = default;' % (api.name, api.name))
    for op in api.sorted_operations():
        w()
        w('%s::%s *%s::%s(%s)' % (api.name, op.reply, api.name, op.name, _arg_list(op)))
        w('{')
        w('    QString url = operationUrl(QStringLiteral("%s"), QStringLiteral("%s"));' % (op.name, op.path))
        # With a secret parameter the log line gets a URL of its own, the value masked.
        log_url = 'logUrl' if op.has_secret else 'url'
        if op.has_secret:
            w('    QString logUrl = url;')
        for param in op.params:
            if param.where == 'path':
                w('    putPathParameter(url, QStringLiteral("%s"), toStringValue(%s));' % (param.name, param.arg))
                if param.secret:
                    w('    maskPathParameter(logUrl, QStringLiteral("%s"));' % param.name)
                elif op.has_secret:
                    w('    putPathParameter(logUrl, QStringLiteral("%s"), toStringValue(%s));' % (param.name, param.arg))
        for param in op.params:
            if param.where == 'query':
                w('    if (%s.hasValue()) {' % param.arg)
                w('        appendQueryParameter(url, QStringLiteral("%s"), toStringValue(%s.value()));'
                  % (param.name, param.arg))
                if param.secret:
                    w('        maskQueryParameter(logUrl, QStringLiteral("%s"));' % param.name)
                elif op.has_secret:
                    w('        appendQueryParameter(logUrl, QStringLiteral("%s"), toStringValue(%s.value()));'
                      % (param.name, param.arg))
                w('    }')
        w('    QMap<QString, QString> headerParameters;')
        for param in op.params:
            if param.where == 'header':
                w('    if (%s.hasValue())' % param.arg)
                w('        headerParameters.insert(QStringLiteral("%s"), toStringValue(%s.value()));'
                  % (param.name, param.arg))
        w('    PlRequestBody requestBody;')
        if op.body:
            kind = op.body[0]
            if kind == 'json':
                w('    requestBody = PlRequestBody::of(toStringValue(body));')
            elif kind == 'model':
                w('    if (body.hasValue())')
                w('        requestBody = PlRequestBody::of(toStringValue(body.value()));')
            else:
                w('    if (body.hasValue())')
                w('        requestBody = PlRequestBody::of(indentedJson(toJsonValue(body.value())));')
        w('    auto *reply = new %s(this, networkAccessManager());' % op.reply)
        w('    send(reply, QStringLiteral("%s"), url, %s, %s, requestBody, headerParameters, %s);'
          % (op.method, log_url, _cpp_bool(op.secured), _cpp_bool(op.log_body)))
        w('    return reply;')
        w('}')
    w()
    w('} // namespace PlayerAPI')
    return w.text()


def generate(apis, out_dir):
    for api in apis:
        sources = [api.source]
        pltables.write_if_changed(os.path.join(out_dir, api.name + '.h'), api_header(api, sources))
        pltables.write_if_changed(os.path.join(out_dir, api.name + '.cpp'), api_source(api, sources))


# Argument values the catalogue calls operations with: (C++ value, its text
# in the URL). Path parameters and query parameters take different values,
# so that a query value of 0 or false shows it is sent for being present.
_SAMPLE_PATH_ARGS = {
    'QString': ('QStringLiteral("a b/c")', 'a%20b%2Fc'),
    'qint32': ('qint32(42)', '42'),
    'qint64': ('qint64(9007199254740993)', '9007199254740993'),
    'bool': ('true', 'true'),
    'double': ('2.5', '2.5'),
}
_SAMPLE_QUERY_ARGS = {
    'QString': ('QStringLiteral("x y&z")', 'x%20y%26z'),
    'qint32': ('qint32(0)', '0'),
    'qint64': ('qint64(-5)', '-5'),
    'bool': ('false', 'false'),
    'double': ('0.5', '0.5'),
}
_SAMPLE_HEADER = ('QStringLiteral("h v")', 'h v')
_SAMPLE_SCALARS = {'QString': None, 'qint32': 7, 'qint64': 4200000000, 'bool': True, 'double': 2.5,
                   'QDateTime': '2026-12-17T10:00:00Z', 'QByteArray': 'AAE='}


def _sample_json(type_ref, models, key, depth):
    """A JSON value of a field type that a model reads and writes back
    unchanged; None for a nested model too deep down."""
    if type_ref.kind == 'scalar':
        if type_ref.name not in _SAMPLE_SCALARS:
            return None
        value = _SAMPLE_SCALARS[type_ref.name]
        return '%s-value' % key if value is None else value
    if type_ref.kind == 'class':
        if models.kind_of(type_ref.name) == 'enum':
            return models.enums[type_ref.name].words[0]
        return sample_object(type_ref.name, models, depth + 1) if depth < 2 else None
    element = _sample_json(type_ref.element, models, key, depth)
    if element is None:
        return None
    return [element] if type_ref.kind == 'list' else {'k': element}


def sample_object(model, models, depth=0):
    """A JSON object of a model's fields, for request and answer bodies."""
    if models.models[model].whole:
        return {'record': 'record-value', 'count': 7}  # kept and written whole
    result = {}
    for field in models.models[model].fields:
        value = _sample_json(field.type, models, field.key, depth)
        if value is not None:
            result[field.key] = value
    return result


def _cpp_raw(text):
    return 'QByteArray(R"json(%s)json")' % text


def _sample_result(op, models):
    """(200 body, expected value as JSON) for the operation's result kind."""
    r = op.result
    if r.kind == 'object':
        sample = sample_object(r.classes[0], models)
        return json.dumps(sample), json.dumps(sample)
    if r.kind == 'objectlist':
        sample = sample_object(r.classes[0], models)
        return json.dumps([sample, 5]), json.dumps([sample, {}])
    if r.kind == 'textlist':
        return '["x", 2.5, true, null]', '["x", "2.5", "true", ""]'
    if r.kind == 'enummap':
        words = models.enums[r.classes[0]].words
        last = words[-1]
        return (json.dumps({'b': last.lower(), 'a': '"%s"' % words[0], 'c': 'no such word'}),
                json.dumps({'a': words[0], 'b': last, 'c': ''}))
    if r.kind == 'enum':
        last = models.enums[r.classes[0]].words[-1]
        return '"%s"' % last.lower(), json.dumps(last)
    if r.kind == 'text':
        return '"a b"', '"a b"'
    if r.kind == 'bool':
        return 'true', 'true'
    if r.kind == 'datetime':
        return '"2026-12-17T10:00:00Z"', '"2026-12-17T10:00:00Z"'
    raise AssertionError(r.kind)


def _sample_body(op, models):
    """(C++ argument, kind, expected body) with every optional present."""
    kind, cpp = op.body
    if kind == 'json':
        return 'QJsonValue(QStringLiteral("abc"))', 'json', 'abc'
    if kind == 'model':
        sample = json.dumps(sample_object(cpp, models))
        return 'OptionalParam<%s>(%s(QString::fromUtf8(%s)))' % (cpp, cpp, _cpp_raw(sample)), 'model', sample
    element = cpp[len('QList<'):-1]
    if element == 'QString':
        return 'OptionalParam<%s>(%s { QStringLiteral("a b"), QStringLiteral("c") })' % (cpp, cpp), \
            'list', '["a b", "c"]'
    if element == 'qint32':
        return 'OptionalParam<%s>(%s { 3, 5 })' % (cpp, cpp), 'list', '[3, 5]'
    sample = sample_object(element, models)
    return ('OptionalParam<%s>(%s { %s(QString::fromUtf8(%s)), %s() })'
            % (cpp, cpp, element, _cpp_raw(json.dumps(sample)), element)), 'list', json.dumps([sample, {}])


def catalog_source(name, header, apis, models):
    """A table of every operation, for tests that check the frame on all of them."""
    w = pltables.Writer()
    w(pltables.generated_banner(GENERATOR, sorted({api.source for api in apis})))
    w('#include "%s"' % header)
    w()
    w('#include "PlHelpers.h"')
    for api in sorted(apis, key=lambda a: a.name):
        w('#include "%s.h"' % api.name)
    w()
    w('const QList<ApiOperationEntry> &%s()' % name)
    w('{')
    w('    using namespace PlayerAPI;')
    w('    static const QList<ApiOperationEntry> entries {')
    for api in sorted(apis, key=lambda a: a.name):
        for op in api.sorted_operations():
            reply = '%s::%s' % (api.name, op.reply)
            path = op.path
            sample_path = op.path
            call_args = []
            sample_args = []
            secrets = []
            for param in op.params:
                if param.where == 'path':
                    value, text = _SAMPLE_PATH_ARGS[param.type]
                    call_args.append(value)
                    sample_args.append(value)
                    path = path.replace('{%s}' % param.name, text)
                    sample_path = sample_path.replace('{%s}' % param.name, text)
                    if param.secret:
                        secrets.append(text)
            query = []
            headers = []
            for param in op.params:
                if param.where == 'query':
                    value, text = _SAMPLE_QUERY_ARGS[param.type]
                    query.append('%s=%s' % (param.name, text))
                    if param.secret:
                        secrets.append(text)
                elif param.where == 'header':
                    value, text = _SAMPLE_HEADER
                    headers.append('{ "%s", "%s" }' % (param.name, text))
                else:
                    continue
                call_args.append('OptionalParam<%s>()' % param.type)
                sample_args.append('OptionalParam<%s>(%s)' % (param.type, value))
            if query:
                sample_path += '?' + '&'.join(query)
            body_kind, body_text = '', ''
            if op.body:
                call_args.append('QJsonValue()' if op.body[0] == 'json' else 'OptionalParam<%s>()' % op.body[1])
                value, body_kind, body_text = _sample_body(op, models)
                sample_args.append(value)
            codes = ', '.join(str(c) for c in sorted(op.codes))
            error_codes = [c for c, m in _error_members(op)]
            w('        [] {')
            w('            ApiOperationEntry e;')
            w('            e.apiClass = "%s";' % api.name)
            w('            e.operation = "%s";' % op.name)
            w('            e.method = "%s";' % op.method)
            w('            e.pathTemplate = "%s";' % op.path)
            w('            e.expectedPath = "%s";' % path)
            w('            e.secured = %s;' % _cpp_bool(op.secured))
            w('            e.hasResult = %s;' % _cpp_bool(op.result))
            w('            e.hasDefault = %s;' % _cpp_bool(op.has_default))
            w('            e.download = %s;' % _cpp_bool(op.download))
            w('            e.logsBody = %s;' % _cpp_bool(op.log_body))
            w('            e.documentedCodes = QList<int> { %s };' % codes)
            w('            e.errorModelCodes = QList<int> { %s };' % ', '.join(str(c) for c in error_codes))
            w('            e.create = [](QObject *parent) -> PlApiBase * { return new %s(parent); };' % api.name)
            w('            e.call = [](PlApiBase *api) -> PlHttpRequestWorker * { return static_cast<%s *>(api)->%s(%s); };'
              % (api.name, op.name, ', '.join(call_args)))
            w('            e.responseCode = [](PlHttpRequestWorker *reply) { return static_cast<%s *>(reply)->getResponseCode(); };'
              % reply)
            w('            e.sampleTarget = "%s";' % sample_path)
            w('            e.sampleHeaders = QList<QPair<QByteArray, QByteArray>> { %s };' % ', '.join(headers))
            w('            e.secretTexts = QList<QByteArray> { %s };' % ', '.join('"%s"' % t for t in secrets))
            w('            e.bodyKind = "%s";' % body_kind)
            if body_kind:
                w('            e.sampleBody = %s;' % _cpp_raw(body_text))
            w('            e.callWithSamples = [](PlApiBase *api) -> PlHttpRequestWorker * {')
            w('                return static_cast<%s *>(api)->%s(%s);' % (api.name, op.name, ', '.join(sample_args)))
            w('            };')
            if op.result:
                answer, expected = _sample_result(op, models)
                w('            e.resultKind = "%s";' % op.result.kind)
                w('            e.sampleAnswer = %s;' % _cpp_raw(answer))
                w('            e.expectedResult = %s;' % _cpp_raw('[%s]' % expected))
                w('            e.resultJson = [](PlHttpRequestWorker *reply) {')
                w('                return toJsonValue(static_cast<%s *>(reply)->result());' % reply)
                w('            };')
                w('            e.initialResult = [] {')
                w('                %s api;' % api.name)
                w('                return toJsonValue(%s(&api, nullptr).result());' % reply)
                w('            };')
                w('            e.summaryJson = [](const QVariant &summary) {')
                w('                return toJsonValue(summary.value<%s>());' % op.result.cpp)
                w('            };')
            w('            e.errorDetail = [](PlHttpRequestWorker *worker, int code) -> QString {')
            if error_codes or op.has_default:
                w('                auto *reply = static_cast<%s *>(worker);' % reply)
                w('                switch (code) {')
                for code in error_codes:
                    w('                case %d:' % code)
                    w('                    return reply->result_%d().getDetail();' % code)
                if op.has_default:
                    w('                case 0:')
                    w('                    return reply->result_0().getDetail();')
                w('                default:')
                w('                    return QString();')
                w('                }')
            else:
                w('                Q_UNUSED(worker)')
                w('                Q_UNUSED(code)')
                w('                return QString();')
            w('            };')
            w('            return e;')
            w('        }(),')
    w('    };')
    w('    return entries;')
    w('}')
    return w.text()


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--models', nargs='+', required=True, help='model table files')
    parser.add_argument('--out', help='output directory')
    parser.add_argument('--list', action='store_true', help='print the class names and stop')
    parser.add_argument('--stamp', help='file touched after a successful run')
    parser.add_argument('--catalog', nargs=2, metavar=('FUNCTION', 'HEADER'),
                        help='also write <FUNCTION>.cpp: a table of all operations (declared in HEADER)')
    parser.add_argument('--extern', nargs='+', default=[],
                        help='operation tables whose classes are generated elsewhere; catalogued only')
    parser.add_argument('tables', nargs='*')
    args = parser.parse_args(argv)
    try:
        models = pltables.parse_files(args.models)
        apis = parse_files(args.tables, models)
        extern = parse_files(args.extern, models)
    except (pltables.TableError, OSError) as error:
        sys.stderr.write('%s\n' % error)
        return 1
    if args.list:
        for api in apis:
            print(api.name)
        return 0
    if not args.out:
        parser.error('--out or --list is needed')
    generate(apis, args.out)
    if args.catalog:
        function, header = args.catalog
        pltables.write_if_changed(os.path.join(args.out, function + '.cpp'),
                                  catalog_source(function, header, apis + extern, models))
    if args.stamp:
        pltables.write_if_changed(args.stamp, '\n'.join(api.name for api in apis) + '\n')
        os.utime(args.stamp)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
