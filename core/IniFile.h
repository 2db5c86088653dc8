#pragma once

#include <QByteArray>
#include <QString>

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
        qsizetype nameFrom = 0, nameLen = 0;   // section or key name, trimmed
        qsizetype valueFrom = 0, valueLen = 0; // entry value, trimmed
    };

    static Line parseLine(QByteArray text, Eol eol);
    void append(Line line);
    static bool nameIs(const Line& line, const QString& name);
    qsizetype findSection(const QString& section) const;
    qsizetype sectionEnd(qsizetype header) const;
    void insertLine(qsizetype at, const QByteArray& text);

    QString path_;
    QByteArray bom_;
    std::vector<Line> lines_;
    Eol style_ = Eol::Lf;
    QString loadError_;
};
