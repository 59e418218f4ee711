#include "document/NamePool.h"

QString TNamePool::Intern(const QString &text)
{
    if (text.isEmpty())
        return text;
    const auto found = m_Names.constFind(text);
    if (found != m_Names.cend())
        return *found;
    // A piece cut out while parsing may carry spare capacity that the item would keep for good.
    QString exact = text;
    if (exact.capacity() > exact.size())
        exact.squeeze();
    m_Names.insert(exact);
    return exact;
}
