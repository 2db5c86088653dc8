#include "core/IniFile.h"

#include "core/FsName.h"

#include <QByteArrayView>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

bool isBlankChar(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

QString failure(const QString& path, const QString& reason) {
    return QDir::toNativeSeparators(path) + QStringLiteral(": ") + reason;
}

bool holdsLineBreak(const QString& s) {
    return s.contains(QLatin1Char('\n')) || s.contains(QLatin1Char('\r'));
}

} // namespace

bool IniFile::load(const QString& path, QString* error) {
    path_ = path;
    bom_.clear();
    lines_.clear();
    style_ = Eol::Lf;
    loadError_.clear();

    const QFileInfo info(path);
    if (!info.exists()) return true;

    QString reason;
    QByteArray data;
    if (info.isDir()) {
        reason = QStringLiteral("is a folder");
    } else if (!info.isFile()) {
        reason = QStringLiteral("not a regular file");
    } else {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            reason = f.errorString();
        } else if (f.size() > MaxFileSize) {
            reason = QStringLiteral("file too large");
        } else {
            data = f.readAll();
            if (f.error() != QFileDevice::NoError) reason = f.errorString();
        }
    }
    if (!reason.isEmpty()) {
        loadError_ = failure(path, reason);
        if (error) *error = loadError_;
        return false;
    }

    qsizetype pos = 0;
    if (data.startsWith("\xEF\xBB\xBF")) {
        bom_ = data.left(3);
        pos = 3;
    }
    bool styleKnown = false;
    while (pos < data.size()) {
        const qsizetype nl = data.indexOf('\n', pos);
        if (nl < 0) {
            append(parseLine(data.mid(pos), Eol::None));
            break;
        }
        qsizetype end = nl;
        Eol eol = Eol::Lf;
        if (end > pos && data.at(end - 1) == '\r') {
            --end;
            eol = Eol::CrLf;
        }
        // New lines follow the style of the file's first line break.
        if (!styleKnown) {
            style_ = eol;
            styleKnown = true;
        }
        append(parseLine(data.mid(pos, end - pos), eol));
        pos = nl + 1;
    }
    return true;
}

IniFile::Line IniFile::parseLine(QByteArray text, Eol eol) {
    Line line;
    line.eol = eol;
    qsizetype b = 0, e = text.size();
    while (b < e && isBlankChar(text.at(b)))
        ++b;
    while (e > b && isBlankChar(text.at(e - 1)))
        --e;
    auto trimmed = [&text](qsizetype from, qsizetype to, qsizetype* outFrom, qsizetype* outLen) {
        while (from < to && isBlankChar(text.at(from)))
            ++from;
        while (to > from && isBlankChar(text.at(to - 1)))
            --to;
        *outFrom = from;
        *outLen = to - from;
    };

    if (b == e) {
        line.kind = Kind::Blank;
    } else if (text.at(b) == ';' || text.at(b) == '#') {
        line.kind = Kind::Comment;
    } else if (text.at(b) == '[') {
        const qsizetype close = text.indexOf(']', b + 1);
        if (close < 0) {
            line.kind = Kind::Other;
        } else {
            line.kind = Kind::Section;
            trimmed(b + 1, close, &line.nameFrom, &line.nameLen);
        }
    } else {
        const qsizetype eq = text.indexOf('=', b);
        if (eq < 0) {
            line.kind = Kind::Other;
        } else {
            line.kind = Kind::Entry;
            trimmed(b, eq, &line.nameFrom, &line.nameLen);
            trimmed(eq + 1, e, &line.valueFrom, &line.valueLen);
        }
    }
    line.text = std::move(text);
    return line;
}

namespace {

// Lines that are never looked up one by one: blank lines and comments, or text that is no entry.
int runClass(IniFile::Kind kind) {
    if (kind == IniFile::Kind::Blank || kind == IniFile::Kind::Comment) return 1;
    if (kind == IniFile::Kind::Other) return 2;
    return 0;
}

} // namespace

void IniFile::append(Line line) {
    // A run of such lines is kept as one, with its line breaks inside, so a file of millions of empty lines
    // costs its bytes and not a record per line; entries are inserted after the last entry or other text
    // of a section, which a run keeps in place.
    if (!lines_.empty()) {
        Line& last = lines_.back();
        const int cls = runClass(line.kind);
        if (cls != 0 && cls == runClass(last.kind) && last.eol != Eol::None) {
            last.text += last.eol == Eol::CrLf ? QByteArrayView("\r\n") : QByteArrayView("\n");
            last.text += line.text;
            last.eol = line.eol;
            return;
        }
    }
    lines_.push_back(std::move(line));
}

bool IniFile::nameIs(const Line& line, const QString& name) {
    // UTF-8 never takes more than three bytes per UTF-16 unit; this keeps huge garbage names cheap.
    if (line.nameLen > 3 * name.size()) return false;
    const QByteArrayView raw(line.text.constData() + line.nameFrom, line.nameLen);
    return QString::fromUtf8(raw).compare(name, Qt::CaseInsensitive) == 0;
}

qsizetype IniFile::findSection(const QString& section) const {
    for (qsizetype i = 0; i < qsizetype(lines_.size()); ++i) {
        if (lines_[i].kind == Kind::Section && nameIs(lines_[i], section)) return i;
    }
    return -1;
}

qsizetype IniFile::sectionEnd(qsizetype header) const {
    qsizetype i = header + 1;
    while (i < qsizetype(lines_.size()) && lines_[i].kind != Kind::Section)
        ++i;
    return i;
}

QString IniFile::readString(const QString& section, const QString& key, bool* found) const {
    if (found) *found = false;
    const qsizetype s = findSection(section);
    if (s < 0) return {};
    const qsizetype end = sectionEnd(s);
    for (qsizetype i = s + 1; i < end; ++i) {
        const Line& line = lines_[i];
        if (line.kind == Kind::Entry && nameIs(line, key)) {
            if (found) *found = true;
            // Values are often file names, which are bytes: kept losslessly even where they are not UTF-8.
            return fsname::decode(QByteArray(line.text.constData() + line.valueFrom, line.valueLen));
        }
    }
    return {};
}

void IniFile::insertLine(qsizetype at, const QByteArray& text) {
    // A last line without a line break gets one before anything follows it.
    if (at == qsizetype(lines_.size()) && at > 0 && lines_[at - 1].eol == Eol::None)
        lines_[at - 1].eol = style_;
    lines_.insert(lines_.begin() + at, parseLine(text, style_));
}

bool IniFile::writeString(const QString& section, const QString& key, const QString& value) {
    if (holdsLineBreak(value) || holdsLineBreak(section) || holdsLineBreak(key)) return false;
    if (key.trimmed().isEmpty() || key.contains(QLatin1Char('=')) || section.contains(QLatin1Char(']')))
        return false;
    const QByteArray v = fsname::encode(value);
    const QByteArray entry = key.toUtf8() + '=' + v;

    const qsizetype s = findSection(section);
    if (s < 0) {
        insertLine(qsizetype(lines_.size()), '[' + section.toUtf8() + ']');
        insertLine(qsizetype(lines_.size()), entry);
        return true;
    }
    const qsizetype end = sectionEnd(s);
    qsizetype lastContent = s;
    for (qsizetype i = s + 1; i < end; ++i) {
        Line& line = lines_[i];
        if (line.kind == Kind::Entry && nameIs(line, key)) {
            if (QByteArrayView(line.text.constData() + line.valueFrom, line.valueLen) == QByteArrayView(v))
                return true; // same value: the line stays as it is
            // Keep the key spelled as in the file.
            QByteArray text = line.text.mid(line.nameFrom, line.nameLen) + '=' + v;
            line = parseLine(std::move(text), line.eol);
            return true;
        }
        if (line.kind == Kind::Entry || line.kind == Kind::Other) lastContent = i;
    }
    // After the section's last entry, so blank lines and comments that lead into the next section stay there.
    insertLine(lastContent + 1, entry);
    return true;
}

QByteArray IniFile::content() const {
    qsizetype size = bom_.size();
    for (const Line& line : lines_)
        size += line.text.size() + 2;
    QByteArray out;
    out.reserve(size);
    out += bom_;
    for (const Line& line : lines_) {
        out += line.text;
        if (line.eol == Eol::Lf)
            out += '\n';
        else if (line.eol == Eol::CrLf)
            out += "\r\n";
    }
    return out;
}

bool IniFile::save(QString* error) {
    auto fail = [error](const QString& message) {
        if (error) *error = message;
        return false;
    };
    // Never replace a file whose lines we could not read: they would be lost.
    if (!loadError_.isEmpty()) return fail(loadError_);
    if (path_.isEmpty()) return fail(QStringLiteral("no file name"));

    QSaveFile file(path_);
    // Unbuffered, so a short write shows in write()'s count: a buffered flush that stops half way (disk full,
    // file size limit) can go unnoticed and commit a truncated file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(failure(path_, file.errorString()));
    const QByteArray bytes = content();
    if (file.write(bytes) != bytes.size() || file.error() != QFileDevice::NoError) {
        const QString reason = file.error() != QFileDevice::NoError
                                   ? file.errorString()
                                   : QStringLiteral("could not write the whole file");
        file.cancelWriting();
        return fail(failure(path_, reason));
    }
    if (!file.commit()) return fail(failure(path_, file.errorString()));
    return true;
}
