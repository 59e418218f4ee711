// Names of cache attributes, interned once per process: every spelling gets a small number, and
// spellings that differ only in letter case share one key, so entries compare names as integers.
#pragma once

#include <QString>
#include <QtGlobal>

class TDataCacheAttributeName
{
public:
    // The null name: names no attribute.
    TDataCacheAttributeName() = default;
    // Interns name (an empty name stays null). Callers that write one name on many entries make
    // it once and pass it on, so the entries never compare text.
    explicit TDataCacheAttributeName(const QString &name);

    // The name of that spelling, or of another spelling of the same letters, if ever interned;
    // null otherwise (then no entry holds it). Never grows the table.
    static TDataCacheAttributeName Find(const QString &name);

    bool IsNull() const { return m_Id == Null; }
    // The spelling it was made from (Find may answer with another spelling of the same key);
    // names live as long as the process.
    const QString &Text() const;
    // Equal keys: the same name without regard to letter case.
    bool SameAs(TDataCacheAttributeName other) const { return Matches(other.m_Id); }

    // The raw form kept in an entry's attribute list (below the top bit).
    quint32 Id() const { return m_Id; }
    static TDataCacheAttributeName FromId(quint32 id);
    bool Matches(quint32 id) const
    {
        // A spelling that is the first of its key is that key, so only an alternative spelling
        // on either side needs the table.
        if (id == m_Id)
            return true;
        if (((id | m_Id) & AlternativeSpelling) == 0)
            return false;
        return KeyOf(id) == KeyOf(m_Id);
    }

    static constexpr quint32 AlternativeSpelling = 0x40000000u;
    static constexpr quint32 IdMask = 0x7FFFFFFFu;

private:
    static constexpr quint32 Null = AlternativeSpelling - 1; // no index reaches it
    static quint32 KeyOf(quint32 id);

    quint32 m_Id = Null;
};

// Case folding as QString::compare(..., Qt::CaseInsensitive) does it, code unit by code unit:
// two names compare equal there exactly when their folded forms are equal. The table hashes
// names this way.
QString FoldAttributeName(const QString &name);
