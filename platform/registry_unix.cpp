#include "registry.h"

#include "files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>
#include <QTextCodec>
#include <QThread>
#include <QVector>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// A DWORD is stored as "dword:" and eight hex digits, as registry exports write it. A string
// that would read back as something else gets the "sz:" escape, so every string round-trips.
const QString kDwordTag = QStringLiteral("dword:");
const QString kStringTag = QStringLiteral("sz:");
// QSettings' UTF-8 writer converts one UTF-16 unit at a time and so drops every character
// outside the Basic Multilingual Plane, and its reader takes a U+FEFF at the start of a value
// for a byte-order mark and drops it. Text with such characters is stored under this tag with
// them, every U+FEFF and every "%" as percent-encoded UTF-8; the rest stays as readable as ever.
const QString kEncodedTag = QStringLiteral("szpct:");
constexpr QChar kFeff(0xFEFF);

QString percentEncoded(const QString &text)
{
    QString encoded;
    for (int i = 0; i < text.size(); ++i) {
        const bool pair =
                text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        if (!pair && text.at(i) != QLatin1Char('%') && text.at(i) != kFeff) {
            encoded += text.at(i);
            continue;
        }
        for (const char byte : text.mid(i, pair ? 2 : 1).toUtf8())
            encoded += QStringLiteral("%%1").arg(uint(uchar(byte)), 2, 16, QLatin1Char('0')).toUpper();
        if (pair)
            ++i;
    }
    return encoded;
}

QString encode(const QVariant &value)
{
    if (value.userType() == QMetaType::UInt)
        return kDwordTag + QStringLiteral("%1").arg(value.toUInt(), 8, 16, QLatin1Char('0'));
    const QString text = value.toString();
    if (std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSurrogate() || c == kFeff; }))
        return kEncodedTag + percentEncoded(text);
    if (text.startsWith(kDwordTag) || text.startsWith(kStringTag) || text.startsWith(kEncodedTag))
        return kStringTag + text;
    return text;
}

// ---- The view's text, read the way QSettings reads its INI files.

bool isIniSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isIniSpecial(char c)
{
    return c == '\n' || c == '\r' || c == '"' || c == ';' || c == '=' || c == '\\';
}

bool isHexDigit(uint c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

uint hexValue(char c)
{
    return c <= '9' ? uint(c - '0') : uint((c | 0x20) - 'a' + 10);
}

// One logical line of the text as QSettings reads it, from dataPos on: blank lines and
// comments before it are skipped; a quoted part or a backslash carries it over a line's end;
// a ";" outside quotes ends it. lineStart and lineLen frame it, equalsPos is its first "="
// outside quotes (-1 for none). *open tells why it runs on into the end of the text, where
// whatever came after it would continue it: inside quotes, or carried on by a backslash (null
// when it does not). False when nothing is left.
bool nextLogicalLine(const QByteArray &data, int &dataPos, int &lineStart, int &lineLen, int &equalsPos,
                     const char **open)
{
    const int dataLen = data.size();
    bool inQuotes = false;
    equalsPos = -1;
    lineStart = dataPos;
    while (lineStart < dataLen && isIniSpace(data.at(lineStart)))
        ++lineStart;
    int i = lineStart;
    bool ended = false;
    bool carriedOn = false;
    while (i < dataLen && !ended) {
        const char ch = data.at(i);
        ++i;
        if (!isIniSpecial(ch))
            continue;
        if (ch == '=') {
            if (!inQuotes && equalsPos == -1)
                equalsPos = i - 1;
        } else if (ch == '\n' || ch == '\r') {
            if (i == lineStart + 1) {
                ++lineStart;
            } else if (!inQuotes) {
                --i;
                ended = true;
            }
        } else if (ch == '\\') {
            if (i < dataLen) {
                const char escaped = data.at(i++);
                if (i < dataLen) {
                    const char next = data.at(i);
                    if ((escaped == '\n' && next == '\r') || (escaped == '\r' && next == '\n'))
                        ++i;
                }
            }
            carriedOn = i >= dataLen;
        } else if (ch == '"') {
            inQuotes = !inQuotes;
        } else if (i == lineStart + 1) { // a comment of its own
            while (i < dataLen && data.at(i) != '\n' && data.at(i) != '\r')
                ++i;
            while (i < dataLen && isIniSpace(data.at(i)))
                ++i;
            lineStart = i;
        } else if (!inQuotes) { // a comment behind the line
            --i;
            ended = true;
        }
    }
    *open = ended       ? nullptr
            : inQuotes  ? "a quotation mark that is never closed"
            : carriedOn ? "a line carried on by a backslash into the end of the text"
                        : nullptr;
    dataPos = i;
    lineLen = i - lineStart;
    return lineLen > 0;
}

// A key as QSettings writes it: "/" as "\", other characters than letters, digits, "_", "-"
// and "." as "%XX" or "%UXXXX".
QByteArray escapedKey(const QString &key)
{
    static const char hexDigits[] = "0123456789ABCDEF";
    QByteArray result;
    for (const QChar c : key) {
        uint ch = c.unicode();
        if (ch == '/') {
            result += '\\';
        } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')
                   || ch == '_' || ch == '-' || ch == '.') {
            result += char(ch);
        } else if (ch <= 0xFF) {
            result += '%';
            result += hexDigits[ch / 16];
            result += hexDigits[ch % 16];
        } else {
            result += "%U";
            char code[4];
            for (int i = 3; i >= 0; --i, ch >>= 4)
                code[i] = hexDigits[ch % 16];
            result += QByteArray(code, 4);
        }
    }
    return result;
}

// A key or section name as QSettings reads it: bytes as Latin-1, "\" as "/", "%XX" and
// "%UXXXX" decoded.
QString unescapedKey(const QByteArray &data, int from, int to)
{
    QString result;
    int i = from;
    while (i < to) {
        const char ch = data.at(i);
        if (ch == '\\') {
            result += QLatin1Char('/');
            ++i;
            continue;
        }
        int firstDigit = i + 1;
        int digits = 2;
        if (ch == '%' && i < to - 1 && data.at(i + 1) == 'U') {
            ++firstDigit;
            digits = 4;
        }
        bool coded = ch == '%' && i < to - 1 && firstDigit + digits <= to;
        uint code = 0;
        for (int k = firstDigit; coded && k < firstDigit + digits; ++k) {
            coded = isHexDigit(uchar(data.at(k)));
            code = code * 16 + (coded ? hexValue(data.at(k)) : 0);
        }
        if (!coded) {
            result += QLatin1Char(ch);
            ++i;
            continue;
        }
        result += QChar(ushort(code));
        i = firstDigit + digits;
    }
    return result;
}

// A value as QSettings writes a text: escapes for control characters, quotes and
// backslashes, quotes around text with ";", "," or "=" or blanks at either end, the rest as
// UTF-8, one UTF-16 unit at a time as QSettings converts it. A text that begins with "@" is
// marked as text by a second one, and one with a NUL character by "@String(...)".
QByteArray escapedValue(QString text)
{
    if (text.contains(QChar::Null))
        text = QStringLiteral("@String(") + text + QLatin1Char(')');
    else if (text.startsWith(QLatin1Char('@')))
        text.prepend(QLatin1Char('@'));
    QByteArray result;
    bool needsQuotes = false;
    bool escapeNextIfDigit = false;
    for (const QChar c : qAsConst(text)) {
        const uint ch = c.unicode();
        if (ch == ';' || ch == ',' || ch == '=')
            needsQuotes = true;
        if (escapeNextIfDigit && isHexDigit(ch)) {
            result += "\\x" + QByteArray::number(ch, 16);
            continue;
        }
        escapeNextIfDigit = false;
        switch (ch) {
        case '\0':
            result += "\\0";
            escapeNextIfDigit = true;
            break;
        case '\a':
            result += "\\a";
            break;
        case '\b':
            result += "\\b";
            break;
        case '\f':
            result += "\\f";
            break;
        case '\n':
            result += "\\n";
            break;
        case '\r':
            result += "\\r";
            break;
        case '\t':
            result += "\\t";
            break;
        case '\v':
            result += "\\v";
            break;
        case '"':
        case '\\':
            result += '\\';
            result += char(ch);
            break;
        default:
            if (ch <= 0x1F) {
                result += "\\x" + QByteArray::number(ch, 16);
                escapeNextIfDigit = true;
            } else if (ch < 0x80) {
                result += char(ch);
            } else {
                result += QString(c).toUtf8();
            }
        }
    }
    if (needsQuotes || (!result.isEmpty() && (result.startsWith(' ') || result.endsWith(' '))))
        result = '"' + result + '"';
    return result;
}

// A value's text as QSettings reads it (escapes, quotes, blanks at either end; a comma outside
// quotes makes it a list, of which *text holds only the last part), with one difference: bytes
// that are not UTF-8 make it no text at all (false) instead of replacement characters. Like
// QSettings, a U+FEFF that opens a run of plain bytes is taken for a byte-order mark and dropped.
bool unescapedValue(const QByteArray &data, int from, int to, QString *text, bool *isList)
{
    static const char escapes[][2] = {{'a', '\a'}, {'b', '\b'},  {'f', '\f'}, {'n', '\n'},
                                      {'r', '\r'}, {'t', '\t'},  {'v', '\v'}, {'"', '"'},
                                      {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    QTextCodec *const utf8 = QTextCodec::codecForName("UTF-8");
    QString result;
    bool inQuotes = false;
    bool currentQuoted = false;
    bool chopAtEnd = true;
    *isList = false;
    int i = from;
    const auto skipSpaces = [&] {
        while (i < to && (data.at(i) == ' ' || data.at(i) == '\t'))
            ++i;
    };
    const auto chopTrailingSpaces = [&result](int limit) {
        while (result.size() > limit
               && (result.endsWith(QLatin1Char(' ')) || result.endsWith(QLatin1Char('\t'))))
            result.chop(1);
    };
    skipSpaces();
    int chopLimit = 0;
    while (i < to) {
        const char ch = data.at(i);
        if (ch == '\\') {
            if (++i >= to) {
                chopAtEnd = false;
                break;
            }
            const char escaped = data.at(i++);
            const auto known = std::find_if(std::begin(escapes), std::end(escapes),
                                            [escaped](const char *pair) { return pair[0] == escaped; });
            if (known != std::end(escapes)) {
                result += QLatin1Char((*known)[1]);
            } else if (escaped == 'x' && i >= to) {
                chopAtEnd = false;
                break;
            } else if (escaped == 'x' && isHexDigit(uchar(data.at(i)))) {
                uint code = 0;
                while (i < to && isHexDigit(uchar(data.at(i))))
                    code = code * 16 + hexValue(data.at(i++));
                result += QChar(ushort(code));
            } else if (escaped >= '0' && escaped <= '7') {
                uint code = uint(escaped - '0');
                while (i < to && data.at(i) >= '0' && data.at(i) <= '7')
                    code = code * 8 + uint(data.at(i++) - '0');
                result += QChar(ushort(code));
            } else if ((escaped == '\n' || escaped == '\r') && i < to) {
                const char next = data.at(i);
                if ((next == '\n' || next == '\r') && next != escaped)
                    ++i;
            }
            chopLimit = result.size();
        } else if (ch == '"') {
            ++i;
            currentQuoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes) {
                skipSpaces();
                chopLimit = result.size();
            }
        } else if (ch == ',' && !inQuotes) {
            if (!currentQuoted)
                chopTrailingSpaces(chopLimit);
            *isList = true;
            result.clear();
            currentQuoted = false;
            ++i;
            skipSpaces();
            chopLimit = 0;
        } else {
            int j = i + 1;
            while (j < to && data.at(j) != '\\' && data.at(j) != '"' && data.at(j) != ',')
                ++j;
            QTextCodec::ConverterState state;
            result += utf8->toUnicode(data.constData() + i, j - i, &state);
            if (state.invalidChars != 0 || state.remainingChars != 0)
                return false;
            i = j;
        }
    }
    if (chopAtEnd && !currentQuoted)
        chopTrailingSpaces(chopLimit);
    *text = result;
    return true;
}

// One item of a view's text, with the whole lines it stands on.
struct Item
{
    enum Kind { Section, Entry, Unreadable };
    Kind kind = Unreadable;
    int begin = 0; // where its first line starts
    int end = 0; // after its last line and the line's end
    // Section: its name as QSettings keys it ("" for the general one, else the name and "/");
    // Entry and Unreadable: the section it stands in.
    QString section;
    QString key; // Entry: the full key, the section's name included
    int valueBegin = 0; // Entry: its value's bytes
    int valueEnd = 0;
    QString why; // Unreadable: what is wrong with it
};

// A view's text cut into its items. What lies between them (blank lines, comments, the
// byte-order mark) belongs to none.
struct ViewText
{
    QByteArray bytes;
    QVector<Item> items;

    explicit ViewText(const QByteArray &text = QByteArray());

    // Why the text cannot be read, naming the first line that is neither a value, a section nor
    // a comment; empty when it can.
    QString unreadable() const
    {
        const auto bad = std::find_if(items.begin(), items.end(),
                                      [](const Item &item) { return item.kind == Item::Unreadable; });
        return bad == items.end() ? QString() : QStringLiteral("%1 is %2").arg(describe(*bad), bad->why);
    }
    // The entry that QSettings takes for key when it stands more than once: sections in the
    // order of their names, the entries of one section in their order, the last one counts.
    const Item *definitionOf(const QString &key) const
    {
        const Item *found = nullptr;
        for (const Item &item : items) {
            if (item.kind == Item::Entry && item.key == key && (!found || !(item.section < found->section)))
                found = &item;
        }
        return found;
    }
    // The line number (from 1) on which the byte at position starts.
    int lineAt(int position) const
    {
        int line = 1;
        for (int i = 0; i < position; ++i) {
            if (bytes.at(i) == '\n'
                || (bytes.at(i) == '\r' && (i + 1 >= bytes.size() || bytes.at(i + 1) != '\n')))
                ++line;
        }
        return line;
    }
    QString describe(const Item &item) const { return QStringLiteral("line %1").arg(lineAt(item.begin)); }
};

ViewText::ViewText(const QByteArray &text)
    : bytes(text)
{
    const QByteArray byteOrderMark("\xef\xbb\xbf");
    const int first = bytes.startsWith(byteOrderMark) ? byteOrderMark.size() : 0;
    QString section;
    int dataPos = first;
    int lineStart = 0;
    int lineLen = 0;
    int equalsPos = -1;
    const char *open = nullptr;
    while (nextLogicalLine(bytes, dataPos, lineStart, lineLen, equalsPos, &open)) {
        Item item;
        item.begin = lineStart;
        while (item.begin > first && bytes.at(item.begin - 1) != '\n' && bytes.at(item.begin - 1) != '\r')
            --item.begin;
        // The rest of its last line goes with it: a comment behind it, and the line's end.
        int end = lineStart + lineLen;
        while (end < bytes.size() && bytes.at(end) != '\n' && bytes.at(end) != '\r')
            ++end;
        if (end < bytes.size() && bytes.at(end) == '\r') {
            ++end;
            if (end < bytes.size() && bytes.at(end) == '\n')
                ++end;
        } else if (end < bytes.size() && bytes.at(end) == '\n') {
            ++end;
        }
        item.end = end;
        dataPos = end;

        const int lineEnd = lineStart + lineLen;
        item.section = section;
        if (open) {
            // Whatever is written after it would become a part of it.
            item.why = QLatin1String(open);
        } else if (bytes.at(lineStart) == '[') {
            const int close = bytes.indexOf(']', lineStart);
            if (close < 0 || close >= lineEnd) {
                item.why = QStringLiteral("a section's name without its closing \"]\"");
            } else {
                const QByteArray name = bytes.mid(lineStart + 1, close - lineStart - 1).trimmed();
                item.kind = Item::Section;
                if (qstricmp(name.constData(), "general") == 0)
                    section.clear();
                else if (qstricmp(name.constData(), "%general") == 0)
                    section = QLatin1String(name.constData() + 1) + QLatin1Char('/');
                else
                    section = unescapedKey(name, 0, name.size()) + QLatin1Char('/');
                item.section = section;
            }
        } else if (equalsPos < 0) {
            item.why = QStringLiteral("neither a value (no \"=\"), a section nor a comment");
        } else {
            int keyEnd = equalsPos;
            while (keyEnd > lineStart && (bytes.at(keyEnd - 1) == ' ' || bytes.at(keyEnd - 1) == '\t'))
                --keyEnd;
            item.kind = Item::Entry;
            item.key = section + unescapedKey(bytes, lineStart, keyEnd);
            item.valueBegin = equalsPos + 1;
            item.valueEnd = lineEnd;
        }
        items << item;
    }
}

// The text of one entry's value as the store keeps it, or why it is none.
bool storedTextOf(const ViewText &view, const Item &entry, QString *text, QString *why)
{
    bool isList = false;
    if (!unescapedValue(view.bytes, entry.valueBegin, entry.valueEnd, text, &isList)) {
        *why = QStringLiteral("is not UTF-8 text");
        return false;
    }
    if (isList) {
        *why = QStringLiteral("is a list, not one text");
        return false;
    }
    // QSettings' marks for values of other types than text; "@@" marks a text beginning with "@".
    if (text->startsWith(QLatin1String("@String(")) && text->endsWith(QLatin1Char(')'))) {
        *text = text->mid(8, text->size() - 9);
    } else if (text->startsWith(QLatin1String("@@"))) {
        text->remove(0, 1);
    } else {
        static const char *const otherTypes[] = {"@ByteArray(", "@Variant(", "@DateTime(",
                                                 "@Rect(",      "@Size(",    "@Point("};
        const bool otherType = text->endsWith(QLatin1Char(')'))
                && std::any_of(std::begin(otherTypes), std::end(otherTypes),
                               [text](const char *mark) { return text->startsWith(QLatin1String(mark)); });
        if (otherType || *text == QLatin1String("@Invalid()")) {
            *why = QStringLiteral("is a value of another type than text");
            return false;
        }
    }
    return true;
}

// The value of the store's own kinds that a stored text stands for, or why there is none.
bool decodedValue(const QString &stored, QVariant *value, QString *why)
{
    if (stored.startsWith(kStringTag)) {
        *value = stored.mid(kStringTag.size());
        return true;
    }
    if (stored.startsWith(kEncodedTag)) {
        const QByteArray bytes = QByteArray::fromPercentEncoding(stored.mid(kEncodedTag.size()).toUtf8());
        // Decoded with any U+FEFF at its start kept: the text was encoded for that very character.
        QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
        const QString text =
                QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
        if (state.invalidChars != 0 || state.remainingChars != 0) {
            *why = QStringLiteral("is not UTF-8 text once its percent signs are decoded");
            return false;
        }
        *value = text;
        return true;
    }
    if (stored.startsWith(kDwordTag)) {
        bool ok = false;
        const uint dword = stored.mid(kDwordTag.size()).toUInt(&ok, 16);
        if (ok) {
            *value = dword;
            return true;
        }
    }
    *value = stored;
    return true;
}

// What a readable view's text holds under key: Found with the value, Absent, or Failed with
// why naming the line (a value that is not one of the store's).
RegistryKey::Read lookUp(const ViewText &view, const QString &key, QVariant *value, QString *why)
{
    const Item *entry = view.definitionOf(key);
    if (!entry)
        return RegistryKey::Read::Absent;
    QString stored;
    QString wrong;
    if (!storedTextOf(view, *entry, &stored, &wrong) || !decodedValue(stored, value, &wrong)) {
        *why = QStringLiteral("%1: the value \"%2\" %3").arg(view.describe(*entry), key, wrong);
        return RegistryKey::Read::Failed;
    }
    return RegistryKey::Read::Found;
}

// Whether key is the given one or lies below it ("" stands above every key).
bool atOrBelow(const QString &key, const QString &top)
{
    return top.isEmpty() || key == top || key.startsWith(top + QLatin1Char('/'));
}

// A key as QSettings keeps it: levels joined by one "/", none at either end.
QString settingsKey(const QString &group, const QString &name = QString())
{
    return (group + QLatin1Char('/') + name)
            .split(QLatin1Char('/'), Qt::SkipEmptyParts)
            .join(QLatin1Char('/'));
}

// The one change a write makes: a value set, or a key removed with everything below it.
struct Change
{
    QString key; // the value's full key, or the key to remove
    bool removal = false;
    QString stored; // the encoded value
    QVariant readBack; // what a reader of the value must get: a QString or a uint

    // Whether an item of a view's text is one of the lines this change may touch.
    bool owns(const Item &item) const
    {
        if (item.kind == Item::Entry)
            return removal ? atOrBelow(item.key, key) : item.key == key;
        return removal && item.kind == Item::Section && !item.section.isEmpty()
                && atOrBelow(item.section.chopped(1), key);
    }
};

// A view's text with the change's own lines taken out.
QByteArray withoutOwnLines(const ViewText &view, const Change &change)
{
    QByteArray rest;
    int kept = 0;
    for (const Item &item : view.items) {
        if (!change.owns(item))
            continue;
        rest += view.bytes.mid(kept, item.begin - kept);
        kept = item.end;
    }
    return rest + view.bytes.mid(kept);
}

// The entry line for the change's value in the section named section ("" or "name/").
QByteArray entryLine(const Change &change, const QString &section)
{
    return escapedKey(change.key.mid(section.size())) + '=' + escapedValue(change.stored) + '\n';
}

// The view's new text with the change made: the value's own lines replaced (the first in place,
// any further ones gone), or a new line in its section where QSettings would write it (among
// the section's values in the order of their keys), the section added at the end when missing;
// for a removal, the key's values and sections taken out. *appended gets what goes after the
// old text and is none of the change's own lines.
QByteArray edited(const ViewText &view, const Change &change, QByteArray *appended)
{
    appended->clear();
    const QByteArray &old = view.bytes;
    QByteArray text;
    int kept = 0;
    bool placed = false;
    for (const Item &item : view.items) {
        if (!change.owns(item))
            continue;
        text += old.mid(kept, item.begin - kept);
        kept = item.end;
        if (!change.removal && !placed) {
            text += entryLine(change, item.section);
            placed = true;
        }
    }
    text += old.mid(kept);
    if (change.removal || placed)
        return text;

    // A new value: QSettings keeps it in the section of its first level.
    const int slash = change.key.indexOf(QLatin1Char('/'));
    const QString section = slash < 0 ? QString() : change.key.left(slash + 1);
    int insertAt = -1;
    for (const Item &item : view.items) {
        if (item.section != section || item.kind == Item::Unreadable)
            continue;
        if (item.kind == Item::Entry && change.key.mid(section.size()) < item.key.mid(section.size())) {
            insertAt = item.begin;
            break;
        }
        insertAt = item.end;
    }
    QByteArray line = entryLine(change, section);
    if (insertAt < 0) {
        QByteArray name = escapedKey(section.chopped(section.isEmpty() ? 0 : 1));
        if (name.isEmpty())
            name = "General";
        else if (qstricmp(name.constData(), "general") == 0)
            name = "%General";
        line = '[' + name + "]\n" + line;
        if (!old.isEmpty())
            line.prepend('\n');
        insertAt = old.size();
    }
    if (insertAt == old.size()) {
        // The last line gets its end first, or the new one would continue it.
        if (!old.isEmpty() && !old.endsWith('\n') && !old.endsWith('\r'))
            line.prepend('\n');
        *appended = line.left(line.lastIndexOf('\n', line.size() - 2) + 1);
    }
    return text.insert(insertAt, line);
}

// Why text, meant to replace view, does not hold just the change; empty when it does. The
// text outside the change's own lines must be the old text byte for byte, and the value must
// read back through the store's own reader as written.
QString wrongEdit(const ViewText &view, const QByteArray &text, const QByteArray &appended,
                  const Change &change)
{
    const ViewText now(text);
    const QString unreadable = now.unreadable();
    if (!unreadable.isEmpty())
        return QStringLiteral("its new text would not be readable (%1)").arg(unreadable);
    if (withoutOwnLines(now, change) != withoutOwnLines(view, change) + appended)
        return QStringLiteral("its new text would change other lines than those of \"%1\"").arg(change.key);
    QVariant value;
    QString why;
    if (change.removal) {
        const bool left = std::any_of(now.items.begin(), now.items.end(), [&](const Item &item) {
            return item.kind == Item::Entry && change.owns(item);
        });
        return left ? QStringLiteral("its new text would still hold values of \"%1\"").arg(change.key)
                    : QString();
    }
    if (lookUp(now, change.key, &value, &why) != RegistryKey::Read::Found || value != change.readBack)
        return QStringLiteral(
                "the value would not read back as written (text that the store's format cannot keep)");
    return QString();
}

// ---- The view's file.

std::atomic<ViewOpenedHook> viewOpenedHook{nullptr};

// What stands at a view's name. The store is read without following a link and without
// waiting on a pipe; anything but a regular file with no other name is unusable, for reading
// and for writing: through a second name another file would be read, and a write would part
// the two.
enum class ViewFile { Missing, Read, Unusable };

ViewFile readView(const QString &path, QByteArray *text, QString *why)
{
    // A writer may rename its new view over the one just opened: what was opened then has no
    // name left, and the new one is read instead. A few tries are plenty, as a writer holds
    // the store's lock for each change.
    for (int attempt = 0;; ++attempt) {
        QFile file(path);
        if (!openRegularFileForReading(file, LinkAtName::Refuse)) {
            if (errno == ENOENT)
                return ViewFile::Missing;
            *why = path + QStringLiteral(": ") + qt_error_string(errno);
            return ViewFile::Unusable;
        }
        if (const ViewOpenedHook hook = viewOpenedHook.load())
            hook(path);
        struct stat info;
        if (::fstat(file.handle(), &info) != 0) {
            *why = path + QStringLiteral(": ") + qt_error_string(errno);
            return ViewFile::Unusable;
        }
        if (info.st_nlink == 0 && attempt < 8)
            continue;
        if (info.st_nlink != 1) {
            *why = path
                    + (info.st_nlink == 0 ? QStringLiteral(": the file was replaced again at every read")
                                          : QStringLiteral(": the file has further hard links"));
            return ViewFile::Unusable;
        }
        *text = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            *why = path + QStringLiteral(": ") + file.errorString();
            return ViewFile::Unusable;
        }
        return ViewFile::Read;
    }
}

// Writers of one store take turns: a read, the change and the write back of a view happen
// under an exclusive lock on "registry.lock" in the store's folder. A holder that does not
// let go within kLockWaitMs fails the change instead of holding the installation.
class WritersLock
{
public:
    WritersLock() = default;
    ~WritersLock()
    {
        if (fd >= 0)
            ::close(fd);
    }
    WritersLock(const WritersLock &) = delete;
    WritersLock &operator=(const WritersLock &) = delete;

    bool take(const QString &folder, QString *why)
    {
        const QString path = folder + QStringLiteral("/registry.lock");
        // Held to the rules of the single-instance guard's files: another user's file, or a
        // second name of some other file, would let others hold every writer off or take
        // turns on a file that is not the store's.
        fd = openOwnPlainFileAt(AT_FDCWD, QFile::encodeName(path).constData(), O_RDWR | O_CREAT, 0600);
        if (fd < 0) {
            *why = path + QStringLiteral(": ") + ownPlainFileFailure(errno);
            return false;
        }
        QElapsedTimer waited;
        waited.start();
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                *why = path + QStringLiteral(": ") + qt_error_string(errno);
                return false;
            }
            if (waited.elapsed() >= RegistryKey::kLockWaitMs) {
                *why = path + QStringLiteral(": held by another writer for more than %1 ms").arg(RegistryKey::kLockWaitMs);
                return false;
            }
            QThread::msleep(10);
        }
        return true;
    }

private:
    int fd = -1;
};

// The view's text, known to be readable: Found, Absent when there is no view file, Failed with
// error naming the file and why.
RegistryKey::Read loadView(const QString &file, ViewText *view, QString *error)
{
    QByteArray text;
    switch (readView(file, &text, error)) {
    case ViewFile::Missing:
        return RegistryKey::Read::Absent;
    case ViewFile::Unusable:
        return RegistryKey::Read::Failed;
    case ViewFile::Read:
        break;
    }
    *view = ViewText(text);
    const QString unreadable = view->unreadable();
    if (!unreadable.isEmpty()) {
        // Nobody can tell what such a line was meant to be: it is neither read around nor
        // dropped, and the store changes nothing while it is there.
        *error = file + QStringLiteral(": ") + unreadable;
        return RegistryKey::Read::Failed;
    }
    return RegistryKey::Read::Found;
}

} // namespace

void setViewOpenedHook(ViewOpenedHook hook)
{
    viewOpenedHook.store(hook);
}

QString RegistryKey::storeDirectory()
{
    const QByteArray overridden = qgetenv("TARVIX_REGISTRY_DIR");
    if (!overridden.isEmpty())
        return QDir::cleanPath(QString::fromLocal8Bit(overridden));
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/tarvix-registry");
}

QString RegistryKey::storeFile(RegistryView view)
{
    return storeDirectory()
           + (view == RegistryView::View64 ? QStringLiteral("/registry64.ini")
                                           : QStringLiteral("/registry32.ini"));
}

RegistryKey::RegistryKey(const QString &keyPath, RegistryView whichView)
    : group(keyPath)
    , view(whichView)
{
    // QSettings separates levels with "/"; registry paths use the backslash.
    group.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

RegistryKey::~RegistryKey() = default;

bool RegistryKey::change(const QString &name, const QString &stored, const QVariant &readBack)
{
    error.clear();
    const QString folder = storeDirectory();
    const QString file = storeFile(view);
    const auto fail = [this, &file](const QString &why) {
        error = file + QStringLiteral(": ") + why;
        return false;
    };
    QString why;
    if (!makeFolderPath(folder, &why)) {
        error = QStringLiteral("the store's folder cannot be made: ") + why;
        return false;
    }
    WritersLock lock;
    if (!lock.take(folder, &error))
        return false;
    // What killed writers of this store left behind; live ones hold theirs locked. Once per
    // process is enough: while this one lives, the killed runs before it left all there is.
    removeStaleReplacements(folder);

    ViewText old;
    const Read found = loadView(file, &old, &error);
    if (found == Read::Failed)
        return false;
    Change meant;
    meant.key = name.isEmpty() ? settingsKey(group) : settingsKey(group, name);
    meant.removal = name.isEmpty();
    meant.stored = stored;
    meant.readBack = readBack;
    QByteArray appended;
    const QByteArray after = edited(old, meant, &appended);
    if (found == Read::Found && after == old.bytes)
        return true;
    const QString wrong = wrongEdit(old, after, appended, meant);
    if (!wrong.isEmpty())
        return fail(wrong);
    if (!replaceFileContents(file, after, ForeignEntry::Refuse))
        return fail(qt_error_string(errno));
    return true;
}

bool RegistryKey::contains(const QString &name) const
{
    QVariant found;
    return read(name, &found) == Read::Found;
}

RegistryKey::Read RegistryKey::read(const QString &name, QVariant *value) const
{
    *value = QVariant();
    error.clear();
    const QString file = storeFile(view);
    ViewText text;
    const Read loaded = loadView(file, &text, &error);
    if (loaded != Read::Found)
        return loaded;
    QString why;
    const Read found = lookUp(text, settingsKey(group, name), value, &why);
    if (found == Read::Failed) {
        *value = QVariant();
        error = file + QStringLiteral(": ") + why;
    }
    return found;
}

QVariant RegistryKey::value(const QString &name) const
{
    QVariant found;
    read(name, &found);
    return found;
}

bool RegistryKey::setValue(const QString &name, const QVariant &value)
{
    if (name.isEmpty()) {
        error = storeFile(view) + QStringLiteral(": a value needs a name");
        return false;
    }
    const QVariant readBack = value.userType() == QMetaType::UInt ? value : QVariant(value.toString());
    return change(name, encode(value), readBack);
}

void RegistryKey::clear()
{
    error.clear();
    ViewText current;
    if (loadView(storeFile(view), &current, &error) != Read::Found)
        return;
    const QString key = settingsKey(group);
    const bool present = std::any_of(current.items.begin(), current.items.end(), [&key](const Item &item) {
        return item.kind == Item::Entry && atOrBelow(item.key, key);
    });
    // Reading must not leave a store, nor even a lock, where there was nothing to remove.
    if (present)
        change(QString(), QString(), QVariant());
}

} // namespace platform
