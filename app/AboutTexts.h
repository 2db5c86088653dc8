#pragma once

#include <QList>
#include <QString>

// Fixed texts of the about dialog.
namespace abouttexts {

QString features(); // features and operating notes, with the viewer's keys
QString licence();  // MIT licence, Chinese with the English original

struct Contact {
    QString label;
    QString value;
};
// The four one-line contact fields, in display order.
QList<Contact> contacts();

// Where the source and the issue tracker are described; plain text, not a link.
QString sourceNote();

} // namespace abouttexts
