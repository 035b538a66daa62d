#!/usr/bin/env python3
"""Writes one Pl<Model>.h/.cpp pair per model and enumeration of the tables.

    plmodelgen.py --out <dir> TABLE...      generate into <dir>
    plmodelgen.py --list TABLE...           print the class names, one a line
    plmodelgen.py --samples <file> TABLE... write a test header with one sample
                                            JSON object per model (every field set)

The table format is described in pltables.py.  Field mechanics (readers,
writers, flags) are hand-written once in playerapi/client/PlModelField.h;
the generated classes only name their fields.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import pltables  # noqa: E402

GENERATOR = 'tools/plmodelgen.py'


def emit_constructors(w, n):
    """The default, from-JSON and destructor definitions every model class has."""
    w('%s::%s() = default;' % (n, n))
    w()
    w('%s::%s(const QString &json)' % (n, n))
    w('{')
    w('    %s::fromJson(json);' % n)
    w('}')
    w()
    w('%s::~%s() = default;' % (n, n))
    w()


def emit_object_header_tail(w, n):
    """Declarations of the comparison, the namespace's end and the metatype."""
    w('bool operator==(const %s &a, const %s &b);' % (n, n))
    w('bool operator!=(const %s &a, const %s &b);' % (n, n))
    w()
    w('} // namespace PlayerAPI')
    w()
    w('Q_DECLARE_METATYPE(PlayerAPI::%s)' % n)


def emit_object_comparison(w, n):
    """Equality of two object models by their JSON form, then the namespace's end."""
    w('bool operator==(const %s &a, const %s &b)' % (n, n))
    w('{')
    w('    return a.asJsonObject() == b.asJsonObject();')
    w('}')
    w()
    w('bool operator!=(const %s &a, const %s &b)' % (n, n))
    w('{')
    w('    return !(a == b);')
    w('}')
    w()
    w('} // namespace PlayerAPI')


def _param_type(field):
    return 'const %s &' % field.type.cpp()


def _includes_for(fields):
    qt = set()
    own = set()
    for field in fields:
        for scalar in field.type.scalars():
            if scalar in pltables.SCALAR_HEADERS:
                qt.add(pltables.SCALAR_HEADERS[scalar])
        for container in field.type.containers():
            qt.add(container)
            qt.add('QString')
        for name in field.type.classes():
            own.add(name)
    return sorted(qt), sorted(own)


def whole_header(model, sources):
    """An object model without fields: it keeps the JSON object it was given."""
    w = pltables.Writer()
    n = model.name
    w(pltables.generated_banner(GENERATOR, sources))
    w('#pragma once')
    w()
    w('#include <QJsonObject>')
    w('#include <QMetaType>')
    w('#include <QString>')
    w()
    w('#include "PlJsonWriter.h"')
    w('#include "PlObject.h"')
    w()
    w('namespace PlayerAPI {')
    w()
    w('// Carries one JSON object as its caller filled it: fromJsonObject() keeps')
    w('// it whole and asJsonObject() gives it back unchanged.')
    w('class %s : public PlObject' % n)
    w('{')
    w('public:')
    w('    %s();' % n)
    w('    explicit %s(const QString &json);' % n)
    w('    %s(const %s &) = default;' % (n, n))
    w('    %s(%s &&) noexcept = default;' % (n, n))
    w('    %s &operator=(const %s &) = default;' % (n, n))
    w('    %s &operator=(%s &&) noexcept = default;' % (n, n))
    w('    ~%s() override;' % n)
    w()
    w('    QJsonObject asJsonObject() const override;')
    w('    QString asJson() const override;')
    w('    void fromJson(const QString &json) override;')
    w('    void fromJsonObject(const QJsonObject &json) override;')
    w('    bool isSet() const override;')
    w('    bool isValid() const override;')
    w()
    w('    // Appends the indented JSON text of asJsonObject() (used by asJson()).')
    w('    void writeJson(PlJsonWriter &out) const;')
    w()
    w('private:')
    w('    QJsonObject m_object;')
    w('};')
    w()
    emit_object_header_tail(w, n)
    return w.text()


def whole_source(model, sources):
    w = pltables.Writer()
    n = model.name
    w(pltables.generated_banner(GENERATOR, sources))
    w('#include "%s.h"' % n)
    w()
    w('#include <QJsonDocument>')
    w()
    w('namespace PlayerAPI {')
    w()
    emit_constructors(w, n)
    w('QJsonObject %s::asJsonObject() const' % n)
    w('{')
    w('    return m_object;')
    w('}')
    w()
    w('QString %s::asJson() const' % n)
    w('{')
    w('    return QString::fromUtf8(QJsonDocument(m_object).toJson(QJsonDocument::Indented));')
    w('}')
    w()
    w('void %s::writeJson(PlJsonWriter &out) const' % n)
    w('{')
    w('    out.value(QJsonValue(m_object));')
    w('}')
    w()
    w('void %s::fromJson(const QString &json)' % n)
    w('{')
    w('    fromJsonObject(plParseJsonObject(json));')
    w('}')
    w()
    w('void %s::fromJsonObject(const QJsonObject &json)' % n)
    w('{')
    w('    m_object = json;')
    w('}')
    w()
    w('bool %s::isSet() const' % n)
    w('{')
    w('    return !m_object.isEmpty();')
    w('}')
    w()
    w('bool %s::isValid() const' % n)
    w('{')
    w('    return true;')
    w('}')
    w()
    emit_object_comparison(w, n)
    return w.text()


def model_header(model, sources):
    w = pltables.Writer()
    qt, own = _includes_for(model.fields)
    w(pltables.generated_banner(GENERATOR, sources))
    w('#pragma once')
    w()
    for header in sorted(set(qt) | {'QJsonObject', 'QMetaType', 'QString'}):
        w('#include <%s>' % header)
    w()
    w('#include "PlJsonWriter.h"')
    w('#include "PlObject.h"')
    for name in own:
        w('#include "%s.h"' % name)
    w()
    w('namespace PlayerAPI {')
    w()
    w('class %s : public PlObject' % model.name)
    w('{')
    w('public:')
    w('    %s();' % model.name)
    w('    explicit %s(const QString &json);' % model.name)
    w('    %s(const %s &) = default;' % (model.name, model.name))
    w('    %s(%s &&) noexcept = default;' % (model.name, model.name))
    w('    %s &operator=(const %s &) = default;' % (model.name, model.name))
    w('    %s &operator=(%s &&) noexcept = default;' % (model.name, model.name))
    w('    ~%s() override;' % model.name)
    w()
    w('    QJsonObject asJsonObject() const override;')
    w('    QString asJson() const override;')
    w('    void fromJson(const QString &json) override;')
    w('    void fromJsonObject(const QJsonObject &json) override;')
    w('    bool isSet() const override;')
    w('    bool isValid() const override;')
    w()
    w('    // Appends the indented JSON text of asJsonObject() (used by asJson()).')
    w('    void writeJson(PlJsonWriter &out) const;')
    for field in model.fields:
        w()
        w('    %s get%s() const;' % (field.type.cpp(), field.stem))
        w('    void set%s(%svalue);' % (field.stem, _param_type(field)))
        w('    bool is%sSet() const;' % field.stem)
        w('    bool is%sValid() const;' % field.stem)
    if model.fields:
        w()
        w('private:')
        for field in model.fields:
            w('    %s %s{};' % (field.type.cpp(), field.member))
            w('    bool %sIsSet = false;' % field.member)
            w('    bool %sIsValid = false;' % field.member)
    w('};')
    w()
    emit_object_header_tail(w, model.name)
    return w.text()


def model_source(model, sources):
    w = pltables.Writer()
    n = model.name
    w(pltables.generated_banner(GENERATOR, sources))
    w('#include "%s.h"' % n)
    w()
    w('#include <QJsonDocument>')
    w()
    w('#include "PlModelField.h"')
    w()
    w('namespace PlayerAPI {')
    w()
    emit_constructors(w, n)
    w('QJsonObject %s::asJsonObject() const' % n)
    w('{')
    w('    QJsonObject json;')
    # Inserted in key order, the order the object keeps anyway: each insert
    # then appends instead of moving the members behind it.
    for field in sorted(model.fields, key=lambda f: f.key):
        w('    plWriteField(json, QStringLiteral("%s"), %s, %sIsSet);' % (field.key, field.member, field.member))
    w('    return json;')
    w('}')
    w()
    w('QString %s::asJson() const' % n)
    w('{')
    w('    PlJsonWriter out;')
    w('    writeJson(out);')
    w('    return QString::fromUtf8(out.text());')
    w('}')
    w()
    w('void %s::writeJson(PlJsonWriter &out) const' % n)
    w('{')
    w('    out.beginObject();')
    for field in sorted(model.fields, key=lambda f: f.key):
        w('    plWriteFieldJson(out, QLatin1String("%s"), %s, %sIsSet);' % (field.key, field.member, field.member))
    w('    out.endObject();')
    w('}')
    w()
    w('void %s::fromJson(const QString &json)' % n)
    w('{')
    w('    fromJsonObject(plParseJsonObject(json));')
    w('}')
    w()
    w('void %s::fromJsonObject(const QJsonObject &json)' % n)
    w('{')
    if not model.fields:
        w('    Q_UNUSED(json);')
    else:
        # The keys in the order the object keeps its members, found in one pass.
        by_key = sorted(model.fields, key=lambda f: f.key)
        w('    static const QLatin1String keys[] = {')
        for field in by_key:
            w('        QLatin1String("%s"),' % field.key)
        w('    };')
        w('    std::optional<QJsonValue> values[%d];' % len(by_key))
        w('    plMemberValues(json, keys, %d, values);' % len(by_key))
    for field in model.fields:
        reader = 'plReadFieldKeepFlags' if field.keep_flags else 'plReadField'
        index = sorted(f.key for f in model.fields).index(field.key)
        w('    %s(plMemberValue(values[%d]), %s, %sIsSet, %sIsValid); // "%s"'
          % (reader, index, field.member, field.member, field.member, field.key))
    w('}')
    w()
    w('bool %s::isSet() const' % n)
    w('{')
    if model.fields:
        parts = ['plFieldCounts(%s, %sIsSet)' % (f.member, f.member) for f in model.fields]
        w('    return ' + '\n        && '.join(parts) + ';')
    else:
        w('    return false;')
    w('}')
    w()
    w('bool %s::isValid() const' % n)
    w('{')
    required = [f for f in model.fields if f.required]
    if required:
        w('    return ' + '\n        && '.join('%sIsValid' % f.member for f in required) + ';')
    else:
        w('    return true;')
    w('}')
    for field in model.fields:
        w()
        w('%s %s::get%s() const' % (field.type.cpp(), n, field.stem))
        w('{')
        w('    return %s;' % field.member)
        w('}')
        w()
        w('void %s::set%s(%svalue)' % (n, field.stem, _param_type(field)))
        w('{')
        w('    %s = value;' % field.member)
        w('    %sIsSet = true;' % field.member)
        w('}')
        w()
        w('bool %s::is%sSet() const' % (n, field.stem))
        w('{')
        w('    return %sIsSet;' % field.member)
        w('}')
        w()
        w('bool %s::is%sValid() const' % (n, field.stem))
        w('{')
        w('    return %sIsValid;' % field.member)
        w('}')
    w()
    emit_object_comparison(w, n)
    return w.text()


def enum_header(enum, sources):
    w = pltables.Writer()
    n = enum.name
    e = 'e' + n
    w(pltables.generated_banner(GENERATOR, sources))
    w('#pragma once')
    w()
    w('#include <QDebug>')
    w('#include <QJsonValue>')
    w('#include <QMetaType>')
    w('#include <QString>')
    w()
    w('#include "PlEnum.h"')
    w()
    w('namespace PlayerAPI {')
    w()
    w('class %s : public PlEnum' % n)
    w('{')
    w('public:')
    w('    enum %s : qint32 {' % e)
    w('        NO_VALUE = 0,')
    for index, word in enumerate(enum.words, 1):
        w('        %s = %d,' % (word, index))
    w('    };')
    w()
    w('    %s();' % n)
    w('    explicit %s(const QString &json);' % n)
    w('    ~%s() override;' % n)
    w()
    w('    QJsonValue asJsonValue() const override;')
    w('    QString asJson() const override;')
    w('    void fromJson(const QString &json) override;')
    w('    void fromJsonValue(const QJsonValue &json) override;')
    w('    bool isSet() const override;')
    w('    bool isValid() const override;')
    w()
    w('    %s getValue() const;' % e)
    w('    void setValue(const %s &value);' % e)
    w('    %s &operator=(const %s &value);' % (n, e))
    w()
    w('private:')
    w('    %s m_value = NO_VALUE;' % e)
    w('    bool m_valueIsSet = false;')
    w('    bool m_valueIsValid = false;')
    w('};')
    w()
    w('bool operator==(const %s &a, const %s &b);' % (n, n))
    w('bool operator!=(const %s &a, const %s &b);' % (n, n))
    w('bool operator<(const %s &a, const %s &b);' % (n, n))
    w('QDebug operator<<(QDebug debug, const %s &value);' % n)
    w()
    w('} // namespace PlayerAPI')
    w()
    w('Q_DECLARE_METATYPE(PlayerAPI::%s)' % n)
    return w.text()


def enum_source(enum, sources):
    w = pltables.Writer()
    n = enum.name
    e = 'e' + n
    w(pltables.generated_banner(GENERATOR, sources))
    w('#include "%s.h"' % n)
    w()
    w('namespace PlayerAPI {')
    w()
    w('namespace {')
    w('const char *const words[] = {')
    for word in enum.words:
        w('    "%s",' % word)
    w('};')
    w('constexpr int wordCount = %d;' % len(enum.words))
    w('} // namespace')
    w()
    emit_constructors(w, n)
    w('QJsonValue %s::asJsonValue() const' % n)
    w('{')
    w('    return QJsonValue(asJson());')
    w('}')
    w()
    w('QString %s::asJson() const' % n)
    w('{')
    w('    const int index = int(m_value);')
    w('    if (index < 1 || index > wordCount)')
    w('        return QString();')
    w('    return QString::fromLatin1(words[index - 1]);')
    w('}')
    w()
    w('void %s::fromJson(const QString &json)' % n)
    w('{')
    w('    const int index = plMatchEnumWord(json, words, wordCount);')
    w('    if (index == 0)')
    w('        return;')
    w('    m_value = %s(index);' % e)
    w('    m_valueIsSet = true;')
    w('    m_valueIsValid = true;')
    w('}')
    w()
    w('void %s::fromJsonValue(const QJsonValue &json)' % n)
    w('{')
    w('    fromJson(json.toString());')
    w('}')
    w()
    w('bool %s::isSet() const' % n)
    w('{')
    w('    return m_valueIsSet;')
    w('}')
    w()
    w('bool %s::isValid() const' % n)
    w('{')
    w('    return m_valueIsValid;')
    w('}')
    w()
    w('%s::%s %s::getValue() const' % (n, e, n))
    w('{')
    w('    return m_value;')
    w('}')
    w()
    w('void %s::setValue(const %s &value)' % (n, e))
    w('{')
    w('    m_value = value;')
    w('    m_valueIsSet = true;')
    w('}')
    w()
    w('%s &%s::operator=(const %s &value)' % (n, n, e))
    w('{')
    w('    setValue(value);')
    w('    return *this;')
    w('}')
    w()
    w('bool operator==(const %s &a, const %s &b)' % (n, n))
    w('{')
    w('    return a.getValue() == b.getValue();')
    w('}')
    w()
    w('bool operator!=(const %s &a, const %s &b)' % (n, n))
    w('{')
    w('    return a.getValue() != b.getValue();')
    w('}')
    w()
    w('bool operator<(const %s &a, const %s &b)' % (n, n))
    w('{')
    w('    return int(a.getValue()) < int(b.getValue());')
    w('}')
    w()
    w('QDebug operator<<(QDebug debug, const %s &value)' % n)
    w('{')
    w('    QDebugStateSaver saver(debug);')
    w('    debug.nospace() << int(value.getValue());')
    w('    return debug;')
    w('}')
    w()
    w('} // namespace PlayerAPI')
    return w.text()


WHOLE_SAMPLE = '{"any":"member","n":[1,2.5,null],"o":{"t":true}}'


def _sample(tables, type_ref, depth):
    """JSON text of a value of the type with everything set."""
    if type_ref.kind in ('list', 'map'):
        inner = _sample(tables, type_ref.element, depth)
        return '[%s]' % inner if type_ref.kind == 'list' else '{"k":%s}' % inner
    if type_ref.kind == 'class':
        if tables.kind_of(type_ref.name) == 'enum':
            return '"%s"' % tables.enums[type_ref.name].words[-1]
        return _sample_object(tables, tables.models[type_ref.name], depth + 1)
    return {
        'QString': '"text"',
        'qint32': '-7',
        'qint64': '1099511627776',
        'bool': 'true',
        'double': '2.5',
        'QDateTime': '"2024-03-01T12:00:05Z"',
        'QByteArray': '"aGk="',
    }[type_ref.name]


def _sample_object(tables, model, depth):
    """The sample JSON object of a model: every field set."""
    if depth > 8:
        raise pltables.TableError(model.source, model.line, 'models nest too deep (a cycle?)')
    if model.whole:
        return WHOLE_SAMPLE
    members = ['"%s":%s' % (field.key, _sample(tables, field.type, depth)) for field in model.fields]
    return '{%s}' % ','.join(members)


def samples_header(tables, sources):
    """X-macro lists of the models with a sample JSON text each, and of the
    enumerations with their words, for tests."""
    w = pltables.Writer()
    w(pltables.generated_banner(GENERATOR, sources))
    w('#pragma once')
    w()
    for item in tables.all():
        w('#include "%s.h"' % item.name)
    w()
    w('// PL_FOR_EACH_SAMPLE(X) calls X(Class, "sample JSON") per object model; the')
    w('// sample sets every field.')
    w('#define PL_FOR_EACH_SAMPLE(X) \\')
    for item in tables.all():
        if isinstance(item, pltables.Model):
            text = _sample_object(tables, item, 0)
            text = text.replace('\\', '\\\\').replace('"', '\\"')
            w('    X(%s, "%s") \\' % (item.name, text))
    w('    /* end */')
    w()
    w('// PL_FOR_EACH_ENUM(X) calls X(Class, "Word1|Word2|...") per enumeration model.')
    w('#define PL_FOR_EACH_ENUM(X) \\')
    for item in tables.all():
        if isinstance(item, pltables.Enum):
            w('    X(%s, "%s") \\' % (item.name, '|'.join(item.words)))
    w('    /* end */')
    return w.text()


def generate(tables, out_dir, sources):
    written = []
    for item in tables.all():
        if isinstance(item, pltables.Model) and item.whole:
            header, source = whole_header(item, sources), whole_source(item, sources)
        elif isinstance(item, pltables.Model):
            header, source = model_header(item, sources), model_source(item, sources)
        else:
            header, source = enum_header(item, sources), enum_source(item, sources)
        for suffix, text in (('.h', header), ('.cpp', source)):
            path = os.path.join(out_dir, item.name + suffix)
            pltables.write_if_changed(path, text)
            written.append(path)
    return written


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--out', help='output directory')
    parser.add_argument('--list', action='store_true', help='print the class names and stop')
    parser.add_argument('--samples', help='write the sample header for tests to this file')
    parser.add_argument('--stamp', help='file touched after a successful run')
    parser.add_argument('tables', nargs='+')
    args = parser.parse_args(argv)
    try:
        tables = pltables.parse_files(args.tables)
    except (pltables.TableError, OSError) as error:
        print('plmodelgen: %s' % error, file=sys.stderr)
        return 1
    if args.list:
        for name in tables.order:
            print(name)
        return 0
    if args.samples:
        pltables.write_if_changed(args.samples, samples_header(tables, args.tables))
        if not args.out:
            return 0
    if not args.out:
        parser.error('--out is needed unless --list or --samples is given')
    generate(tables, args.out, args.tables)
    if args.stamp:
        with open(args.stamp, 'w', encoding='utf-8') as handle:
            handle.write('ok\n')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
