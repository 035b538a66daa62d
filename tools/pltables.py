"""Reading the Player API table files and writing C++ text from them.

This module is shared by the generators in tools/ (the model generator
plmodelgen.py, and any generator of other class families).  It knows the
table format, the C++ types a field may have and the names that follow from
a JSON key; it writes nothing by itself.

Table format (one or more files, UTF-8 text):

    # a comment runs from "#" to the end of the line; blank lines are ignored
    model PlServiceInfo                   # an object model, derived from PlObject
        name       QString                # <JSON key> <type> [options...]
        endpoint   QString    required
        ids        QList<qint32>   stem=Ids
    enum PlTokenAccessLevel              # an enumeration model, derived from PlEnum
        Player                            # its words, values 1..N in this order
        Full
        Standard

    object PlHeartbeat                   # an object model without fields: it carries
                                          # the JSON object its caller fills, whole

A block starts with "model <Class>", "object <Class>" or "enum <Class>" at the
start of a line; its rows are the following indented lines ("object" blocks
have none).  An enum row is one word: ASCII letters and digits beginning with
a capital, not equal to another word of the block when case is ignored; its
enumerator is named as the word, and 0 is NO_VALUE.  A type is written without blanks:
QString qint32 qint64 bool double QDateTime QByteArray, a model or enumeration
class of the tables (Pl...), QList<T> or QMap<QString,T> of these.  Field
options: "required" (isValid() includes the field), "stem=<Stem>" (accessor
stem when it is not the key with its first letter upper-cased), "keepflags"
(a QMap field: a value that is no JSON object leaves the map and its flags
untouched).
"""

import os
import re

SCALARS = {
    'QString': 'QString',
    'qint32': 'qint32',
    'int': 'qint32',
    'qint64': 'qint64',
    'bool': 'bool',
    'double': 'double',
    'QDateTime': 'QDateTime',
    'QByteArray': 'QByteArray',
}

# Headers a scalar type needs.
SCALAR_HEADERS = {
    'QString': 'QString',
    'QDateTime': 'QDateTime',
    'QByteArray': 'QByteArray',
}

CLASS_RE = re.compile(r'^Pl[A-Za-z0-9_]+$')
KEY_RE = re.compile(r'^[A-Za-z_][A-Za-z0-9_]*$')
WORD_RE = re.compile(r'^[A-Z][A-Za-z0-9]*$')


class TableError(Exception):
    def __init__(self, path, line, message):
        super().__init__('%s:%d: %s' % (path, line, message))


class TypeRef:
    """A parsed field type: kind is 'scalar', 'class', 'list' or 'map'."""

    def __init__(self, kind, name=None, element=None):
        self.kind = kind
        self.name = name          # scalar or class name
        self.element = element    # TypeRef of list/map elements

    def cpp(self):
        if self.kind == 'list':
            return 'QList<%s>' % self.element.cpp()
        if self.kind == 'map':
            return 'QMap<QString, %s>' % self.element.cpp()
        return self.name

    def classes(self):
        if self.kind == 'class':
            return [self.name]
        if self.element is not None:
            return self.element.classes()
        return []

    def scalars(self):
        if self.kind == 'scalar':
            return [self.name]
        if self.element is not None:
            return self.element.scalars()
        return []

    def containers(self):
        here = {'list': ['QList'], 'map': ['QMap']}.get(self.kind, [])
        if self.element is not None:
            return here + self.element.containers()
        return here


def parse_type(text):
    """Parses a type written without blanks; raises ValueError."""
    if text in SCALARS:
        return TypeRef('scalar', SCALARS[text])
    if text.startswith('QList<') and text.endswith('>'):
        return TypeRef('list', element=parse_type(text[6:-1]))
    if text.startswith('QMap<QString,') and text.endswith('>'):
        return TypeRef('map', element=parse_type(text[13:-1]))
    if CLASS_RE.match(text):
        return TypeRef('class', text)
    raise ValueError('unknown type "%s"' % text)


class Field:
    def __init__(self, key, type_ref, required=False, stem=None, keep_flags=False):
        self.key = key
        self.type = type_ref
        self.required = required
        self.stem = stem or (key[:1].upper() + key[1:])
        self.keep_flags = keep_flags

    @property
    def member(self):
        return 'm_' + self.key


class Model:
    def __init__(self, name, source, line, whole=False):
        self.name = name
        self.source = source
        self.line = line
        self.fields = []
        self.whole = whole        # an "object" block: one caller-filled JSON object


class Enum:
    def __init__(self, name, source, line):
        self.name = name
        self.source = source
        self.line = line
        self.words = []           # values 1..N; each is also its enumerator's name


class Tables:
    """Every model and enumeration of a set of table files, by class name."""

    def __init__(self):
        self.models = {}
        self.enums = {}
        self.order = []

    def kind_of(self, name):
        if name in self.models:
            return 'model'
        if name in self.enums:
            return 'enum'
        return None

    def all(self):
        return [self.models.get(n) or self.enums.get(n) for n in self.order]


def strip_comment(line):
    """A table line without its "#" comment (every table format of tools/ uses it)."""
    pos = line.find('#')
    return line if pos < 0 else line[:pos]


def parse_files(paths, tables=None):
    """Reads the table files into a Tables object and checks them."""
    tables = tables or Tables()
    for path in paths:
        _parse_file(path, tables)
    _check(tables)
    return tables


def _parse_file(path, tables):
    current = None
    with open(path, encoding='utf-8') as handle:
        for number, raw in enumerate(handle, 1):
            line = strip_comment(raw.rstrip('\n'))
            if not line.strip():
                continue
            words = line.split()
            if not line[0].isspace():
                if len(words) != 2 or words[0] not in ('model', 'object', 'enum'):
                    raise TableError(path, number, 'expected "model <Class>", "object <Class>" or "enum <Class>"')
                name = words[1]
                if not CLASS_RE.match(name):
                    raise TableError(path, number, 'class names start with "Pl": "%s"' % name)
                if tables.kind_of(name):
                    raise TableError(path, number, 'class "%s" is given twice' % name)
                if words[0] in ('model', 'object'):
                    current = Model(name, path, number, whole=words[0] == 'object')
                    tables.models[name] = current
                else:
                    current = Enum(name, path, number)
                    tables.enums[name] = current
                tables.order.append(name)
                continue
            if current is None:
                raise TableError(path, number, 'row outside of a model or enum block')
            if isinstance(current, Enum):
                if len(words) != 1 or not WORD_RE.match(words[0]):
                    raise TableError(path, number,
                                     'an enum row is one word of letters and digits that begins with a capital')
                if words[0].lower() in (w.lower() for w in current.words):
                    raise TableError(path, number, 'word "%s" is given twice' % words[0])
                current.words.append(words[0])
                continue
            if current.whole:
                raise TableError(path, number, 'an "object" block has no rows')
            if len(words) < 2:
                raise TableError(path, number, 'a model row is "<JSON key> <type> [options]"')
            key, type_text, options = words[0], words[1], words[2:]
            if not KEY_RE.match(key):
                raise TableError(path, number, 'bad JSON key "%s"' % key)
            if any(f.key == key for f in current.fields):
                raise TableError(path, number, 'key "%s" is given twice' % key)
            try:
                type_ref = parse_type(type_text)
            except ValueError as error:
                raise TableError(path, number, str(error))
            field = Field(key, type_ref)
            for option in options:
                if option == 'required':
                    field.required = True
                elif option.startswith('stem=') and KEY_RE.match(option[5:]):
                    field.stem = option[5:]
                elif option == 'keepflags' and type_ref.kind == 'map':
                    field.keep_flags = True
                else:
                    raise TableError(path, number, 'unknown option "%s"' % option)
            current.fields.append(field)


def _check(tables):
    for item in tables.all():
        if isinstance(item, Enum):
            if not item.words:
                raise TableError(item.source, item.line, 'enum "%s" has no words' % item.name)
            continue
        stems = set()
        for field in item.fields:
            for name in field.type.classes():
                if not tables.kind_of(name):
                    raise TableError(item.source, item.line,
                                     'field "%s" of %s names unknown class %s' % (field.key, item.name, name))
            if field.stem in stems:
                raise TableError(item.source, item.line, 'two fields of %s share the stem %s' % (item.name, field.stem))
            stems.add(field.stem)


class Writer:
    """Collects lines of C++ text; write_if_changed keeps timestamps of
    unchanged files so that a table edit rebuilds only what it touched."""

    def __init__(self):
        self.lines = []

    def __call__(self, text=''):
        self.lines.extend(text.split('\n') if text else [''])

    def text(self):
        return '\n'.join(self.lines).rstrip('\n') + '\n'


def write_if_changed(path, text):
    try:
        with open(path, encoding='utf-8') as handle:
            if handle.read() == text:
                return False
    except OSError:
        pass
    os.makedirs(os.path.dirname(path) or '.', exist_ok=True)
    tmp = path + '.tmp'
    with open(tmp, 'w', encoding='utf-8') as handle:
        handle.write(text)
    os.replace(tmp, path)
    return True


def generated_banner(generator, sources):
    names = ', '.join(os.path.basename(s) for s in sources)
    return '// Generated by %s from %s. Do not edit: change the table instead.' % (generator, names)
