#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <unordered_map>
#include <vector>

// A small INI reader/writer with the semantics of the Windows profile functions: section and key names match
// without regard to case, whitespace around names and values is ignored, the first section of a name and the
// first key of a name in it win. Writing changes only the line of the key written (or adds one), so every
// other line - comments, unknown keys, blank lines, bytes that are not even text - survives byte for byte.
// The file is loaded once, edited in memory and replaced in one atomic step.
class IniFile {
public:
    // Reads the whole file. A missing file is an empty one and no error. On failure the object is empty,
    // *error holds "<file>: <reason>" and save() refuses to replace the file it could not read.
    bool load(const QString& path, QString* error = nullptr);

    // Writes what a series of key-by-key profile writes would have left, replacing the file atomically.
    // On failure *error holds "<file>: <reason>" and the old file is untouched.
    bool save(QString* error = nullptr);

    // The value of the key, trimmed, or an empty string with *found false.
    QString readString(const QString& section, const QString& key, bool* found = nullptr) const;

    // Replaces the key's value in place, or adds the key at the end of its section, or adds the section at
    // the end of the file. A value holding a line break cannot be stored in one line: it is refused (false)
    // and nothing changes.
    bool writeString(const QString& section, const QString& key, const QString& value);

    QString path() const { return path_; }

    // The bytes save() would write.
    QByteArray content() const;

    // Files beyond this size are not loaded: a configuration file that big is not one.
    static constexpr qint64 MaxFileSize = 64 * 1024 * 1024;

    // Records held for the file's lines: a run of blank lines and comments, or of other text, is one.
    qsizetype heldLines() const { return qsizetype(lines_.size()); }

    enum class Eol : unsigned char { None, Lf, CrLf };
    enum class Kind : unsigned char { Blank, Comment, Section, Entry, Other };

private:
    struct Line {
        QByteArray text; // without its line terminator
        Eol eol = Eol::None;
        Kind kind = Kind::Blank;
        qint32 nameFrom = 0, nameLen = 0;   // section or key name, trimmed
        qint32 valueFrom = 0, valueLen = 0; // entry value, trimmed
    };
    // A line of the file as loaded (added -1), or the added-th line written after it since. Lines are only
    // ever added behind others, never in between by moving them, so what a lookup found stays where it is.
    struct Where {
        qsizetype line = 0;
        qsizetype added = -1;
    };
    // Where a section's lines are: its header, the next header of any name, its last entry or other text
    // (the header while it has none), and the first entry of each key name, by case-folded name.
    struct Section {
        qsizetype header = 0, end = 0;
        Where lastContent;
        QHash<QString, Where> keys;
    };

    static Line parseLine(QByteArray text, Eol eol);
    void append(Line line);
    static bool nameIs(const Line& line, const QString& name);
    static QString foldedName(const Line& line);
    Section* findSection(const QString& section) const;
    Line& at(Where w);
    const Line& at(Where w) const;
    Where addAfter(Where w, const QByteArray& text);
    void appendLine(const QByteArray& text);

    QString path_;
    QByteArray bom_;
    std::vector<Line> lines_;
    // Lines written behind a loaded line since, in order, by the loaded line.
    std::unordered_map<qsizetype, std::vector<Line>> added_;
    Eol style_ = Eol::Lf;
    QString loadError_;
    // Every section header by the hash of its case-folded name, in file order within a hash, so the first
    // section of a name is found without walking the file; made at the first lookup. Sections looked up are
    // kept, by case-folded name as asked for.
    mutable std::vector<std::pair<size_t, qsizetype>> headers_;
    mutable bool headersKnown_ = false;
    mutable std::unordered_map<QString, Section> sections_;
};
