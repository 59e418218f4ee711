// Equal names read from one configuration share one string: aliases appear once for the OPC item
// and once for every column they feed, and column names repeat from table to table.
#pragma once

#include <QSet>
#include <QString>

class TNamePool
{
public:
    // The pool's string equal to text: the first one it was given, stored at its exact size.
    QString Intern(const QString &text);
    qsizetype Count() const { return m_Names.size(); }

private:
    QSet<QString> m_Names;
};
