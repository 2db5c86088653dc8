#include "core/IniFile.h"

#include "core/FsName.h"
#include "core/SystemText.h"

#include <QByteArrayView>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>

namespace {

bool isBlankChar(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

QString failure(const QString& path, const QString& reason) {
    return QDir::toNativeSeparators(path) + QStringLiteral("：") + reason;
}

// The system's reason for the file operation that just failed, in the interface's language.
QString reasonNow(const QFileDevice& file) {
    return errno != 0 ? systemText(errno) : file.errorString();
}

bool holdsLineBreak(const QString& s) {
    return s.contains(QLatin1Char('\n')) || s.contains(QLatin1Char('\r'));
}

} // namespace

bool IniFile::load(const QString& path, QString* error) {
    path_ = path;
    bom_.clear();
    lines_.clear();
    added_.clear();
    headers_.clear();
    headersKnown_ = false;
    sections_.clear();
    style_ = Eol::Lf;
    loadError_.clear();

    QString reason;
    QByteArray data;
    struct stat st;
    const QByteArray native = fsname::encode(path);
    if (::stat(native.constData(), &st) != 0) {
        // A link that leads nowhere yet is written through when saved; one that leads to itself cannot be,
        // and saving would put a file in the link's place.
        if (errno != ELOOP) return true;
        reason = systemText(ELOOP);
    } else if (S_ISDIR(st.st_mode)) {
        reason = systemText(EISDIR);
    } else if (!S_ISREG(st.st_mode)) {
        reason = QStringLiteral("不是普通文件");
    } else {
        QFile f(path);
        errno = 0;
        if (!f.open(QIODevice::ReadOnly)) {
            reason = reasonNow(f);
        } else if (f.size() > MaxFileSize) {
            reason = QStringLiteral("文件太大");
        } else {
            errno = 0;
            data = f.readAll();
            if (f.error() != QFileDevice::NoError) reason = reasonNow(f);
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
        // A run of empty lines (a file padded with millions of them) joins the blank lines before it whole.
        if (data.at(pos) == '\n' && !lines_.empty() && lines_.back().eol == Eol::Lf &&
            (lines_.back().kind == Kind::Blank || lines_.back().kind == Kind::Comment)) {
            qsizetype end = pos;
            while (end < data.size() && data.at(end) == '\n')
                ++end;
            lines_.back().text.append(end - pos, '\n');
            pos = end;
            continue;
        }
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
    // Lines are parts of a file of at most MaxFileSize bytes: their offsets fit 32 bits.
    auto trimmed = [&text](qsizetype from, qsizetype to, qint32* outFrom, qint32* outLen) {
        while (from < to && isBlankChar(text.at(from)))
            ++from;
        while (to > from && isBlankChar(text.at(to - 1)))
            --to;
        *outFrom = qint32(from);
        *outLen = qint32(to - from);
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

QString IniFile::foldedName(const Line& line) {
    return QString::fromUtf8(QByteArrayView(line.text.constData() + line.nameFrom, line.nameLen))
        .toCaseFolded();
}

IniFile::Line& IniFile::at(Where w) {
    return w.added < 0 ? lines_[size_t(w.line)] : added_[w.line][size_t(w.added)];
}

const IniFile::Line& IniFile::at(Where w) const {
    return w.added < 0 ? lines_[size_t(w.line)] : added_.at(w.line)[size_t(w.added)];
}

IniFile::Section* IniFile::findSection(const QString& section) const {
    const QString folded = section.toCaseFolded();
    if (const auto it = sections_.find(folded); it != sections_.end()) return &it->second;
    if (!headersKnown_) {
        headers_.clear();
        for (qsizetype i = 0; i < qsizetype(lines_.size()); ++i)
            if (lines_[size_t(i)].kind == Kind::Section)
                headers_.emplace_back(qHash(foldedName(lines_[size_t(i)])), i);
        std::sort(headers_.begin(), headers_.end());
        headersKnown_ = true;
    }
    const size_t hash = qHash(folded);
    auto it = std::lower_bound(headers_.begin(), headers_.end(), std::pair<size_t, qsizetype>(hash, 0));
    for (; it != headers_.end() && it->first == hash; ++it) {
        if (!nameIs(lines_[size_t(it->second)], section)) continue;
        // The first section of the name: its lines run to the next header, and what was written into it
        // since follows its loaded lines.
        Section found;
        found.header = it->second;
        found.lastContent = {found.header, -1};
        const qsizetype n = qsizetype(lines_.size());
        for (found.end = found.header + 1; found.end < n; ++found.end) {
            const Line& line = lines_[size_t(found.end)];
            if (line.kind == Kind::Section) break;
            if (line.kind == Kind::Entry || line.kind == Kind::Other) found.lastContent = {found.end, -1};
            if (line.kind == Kind::Entry) {
                const QString key = foldedName(line);
                if (!found.keys.contains(key)) found.keys.insert(key, {found.end, -1});
            }
        }
        return &sections_.insert_or_assign(folded, std::move(found)).first->second;
    }
    return nullptr;
}

QString IniFile::readString(const QString& section, const QString& key, bool* found) const {
    if (found) *found = false;
    const Section* s = findSection(section);
    if (!s) return {};
    const auto it = s->keys.constFind(key.toCaseFolded());
    if (it == s->keys.constEnd()) return {};
    if (found) *found = true;
    const Line& line = at(*it);
    // Values are often file names, which are bytes: kept losslessly even where they are not UTF-8.
    return fsname::decode(QByteArray(line.text.constData() + line.valueFrom, line.valueLen));
}

IniFile::Where IniFile::addAfter(Where w, const QByteArray& text) {
    // Only the file's last line can lack a line break; it gets one before anything follows it.
    Line& before = at(w);
    if (before.eol == Eol::None) before.eol = style_;
    // `w` is a section's last content: the last line added behind its loaded line, as lines are only added
    // through the section, which is looked up once and kept. So the new line goes last, and nothing moves.
    std::vector<Line>& behind = added_[w.line];
    behind.push_back(parseLine(text, style_));
    return {w.line, qsizetype(behind.size()) - 1};
}

void IniFile::appendLine(const QByteArray& text) {
    // Only the last loaded line can lack a line break (a line added behind it gave it one already).
    if (!lines_.empty() && lines_.back().eol == Eol::None) lines_.back().eol = style_;
    lines_.push_back(parseLine(text, style_));
}

bool IniFile::writeString(const QString& section, const QString& key, const QString& value) {
    if (holdsLineBreak(value) || holdsLineBreak(section) || holdsLineBreak(key)) return false;
    if (key.trimmed().isEmpty() || key.contains(QLatin1Char('=')) || section.contains(QLatin1Char(']')))
        return false;
    // Names are read back without the blanks around them, and a line that starts like a comment or a header
    // is not an entry: such a name would be written again, one more line, at every save.
    if (key.trimmed() != key || section.trimmed() != section || key.startsWith(QLatin1Char(';')) ||
        key.startsWith(QLatin1Char('#')) || key.startsWith(QLatin1Char('[')))
        return false;
    const QByteArray v = fsname::encode(value);
    const QByteArray entry = key.toUtf8() + '=' + v;

    Section* s = findSection(section);
    if (!s) {
        // A new section at the end of the file. Kept among the headers, so a later lookup of another
        // spelling of its name finds it too.
        appendLine('[' + section.toUtf8() + ']');
        const qsizetype header = qsizetype(lines_.size()) - 1;
        if (headersKnown_) {
            const std::pair<size_t, qsizetype> h(qHash(foldedName(lines_.back())), header);
            headers_.insert(std::upper_bound(headers_.begin(), headers_.end(), h), h);
        }
        appendLine(entry); // found, with its header, when the section is first looked up
        return true;
    }
    const auto it = s->keys.constFind(key.toCaseFolded());
    if (it != s->keys.constEnd()) {
        Line& line = at(*it);
        if (QByteArrayView(line.text.constData() + line.valueFrom, line.valueLen) == QByteArrayView(v))
            return true; // same value: the line stays as it is
        // Keep the key spelled as in the file.
        QByteArray text = line.text.mid(line.nameFrom, line.nameLen) + '=' + v;
        line = parseLine(std::move(text), line.eol);
        return true;
    }
    // After the section's last entry, so blank lines and comments that lead into the next section stay there.
    const Where added = addAfter(s->lastContent, entry);
    s->lastContent = added;
    const QString name = foldedName(at(added));
    if (!s->keys.contains(name)) s->keys.insert(name, added);
    return true;
}

QByteArray IniFile::content() const {
    auto put = [](QByteArray& out, const Line& line) {
        out += line.text;
        if (line.eol == Eol::Lf)
            out += '\n';
        else if (line.eol == Eol::CrLf)
            out += "\r\n";
    };
    qsizetype size = bom_.size();
    for (const Line& line : lines_)
        size += line.text.size() + 2;
    for (const auto& [i, behind] : added_)
        for (const Line& line : behind)
            size += line.text.size() + 2;
    QByteArray out;
    out.reserve(size);
    out += bom_;
    for (qsizetype i = 0; i < qsizetype(lines_.size()); ++i) {
        put(out, lines_[size_t(i)]);
        if (added_.empty()) continue;
        const auto behind = added_.find(i);
        if (behind == added_.end()) continue;
        for (const Line& line : behind->second)
            put(out, line);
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

    // A link is written through (QSaveFile replaces the file it leads to), unless it leads to itself.
    struct stat st;
    if (::stat(fsname::encode(path_).constData(), &st) != 0 && errno == ELOOP)
        return fail(failure(path_, systemText(ELOOP)));
    QSaveFile file(path_);
    // Unbuffered, so a short write shows in write()'s count: a buffered flush that stops half way (disk full,
    // file size limit) can go unnoticed and commit a truncated file.
    errno = 0;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(failure(path_, reasonNow(file)));
    const QByteArray bytes = content();
    errno = 0;
    if (file.write(bytes) != bytes.size() || file.error() != QFileDevice::NoError) {
        const QString reason =
            file.error() != QFileDevice::NoError ? reasonNow(file) : QStringLiteral("没能写入整个文件");
        file.cancelWriting();
        return fail(failure(path_, reason));
    }
    errno = 0;
    if (!file.commit()) return fail(failure(path_, reasonNow(file)));
    return true;
}
