#include "cache/DataCacheAttributeName.h"

#include <QHash>
#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

namespace {

struct TNameRecord
{
    QString Text;
    quint32 Key = 0; // the id of the first spelling with these folded letters
};

// Walks name's code units folded as QString::compare(..., Qt::CaseInsensitive) folds them:
// position by position, a surrogate pair folded as one character at its low unit.
template <typename Visit> void ForEachFoldedUnit(QStringView name, Visit visit)
{
    char32_t last = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t unit = name[i].unicode();
        char32_t ucs4 = unit;
        if (QChar::isLowSurrogate(unit) && QChar::isHighSurrogate(last))
            ucs4 = QChar::surrogateToUcs4(char16_t(last), unit);
        last = unit;
        const char32_t fold = QChar::toCaseFolded(ucs4);
        visit(i, fold == ucs4                      ? unit
                 : QChar::requiresSurrogates(fold) ? QChar::lowSurrogate(fold)
                                                   : char16_t(fold));
    }
}

std::size_t CaseBlindHash(QStringView name)
{
    std::size_t hash = 14695981039346656037ull;
    ForEachFoldedUnit(name,
                      [&](qsizetype, char16_t unit) { hash = (hash ^ unit) * 1099511628211ull; });
    return hash ^ (hash >> 29);
}

// Records live in chunks that never move, so an entry may read the record of an id it holds
// without the table's lock: the id was handed out under that lock after the record was written.
// The keys are found through an open-addressing table of ids hashed by their folded letters,
// which holds no text of its own; the rare other spellings of a key have a map by exact text.
class TNameTable
{
public:
    static TNameTable &Instance()
    {
        static TNameTable table;
        return table;
    }

    const TNameRecord &Record(quint32 index) const
    {
        return m_Chunks[index / ChunkSize][index % ChunkSize];
    }

    // The id of that spelling, interning it when new.
    quint32 Intern(const QString &name)
    {
        {
            std::shared_lock read(m_Lock);
            if (const auto id = FindSpelling(name))
                return *id;
        }
        std::unique_lock write(m_Lock);
        if (const auto id = FindSpelling(name))
            return *id;
        const quint32 index = m_Count;
        if (index / ChunkSize >= MaxChunks)
            qFatal("Too many cache attribute names");
        auto &chunk = m_Chunks[index / ChunkSize];
        if (!chunk)
            chunk = std::make_unique<TNameRecord[]>(ChunkSize);
        TNameRecord &record = chunk[index % ChunkSize];
        record.Text = name;
        ++m_Count;
        if (const auto key = FindKey(name)) {
            record.Key = *key;
            const quint32 id = index | TDataCacheAttributeName::AlternativeSpelling;
            m_OtherSpellings.insert(name, id);
            return id;
        }
        record.Key = index;
        AddKey(index);
        return index;
    }

    // The id of that spelling, or else the key of its folded letters.
    std::optional<quint32> Find(const QString &name) const
    {
        std::shared_lock read(m_Lock);
        if (const auto key = FindKey(name)) {
            if (Record(*key).Text == name)
                return key;
            return m_OtherSpellings.value(name, *key);
        }
        return std::nullopt;
    }

private:
    static constexpr quint32 ChunkSize = 4096;
    static constexpr quint32 MaxChunks = 16384; // 67 million names
    static constexpr quint32 Free = ~0u;

    std::optional<quint32> FindSpelling(const QString &name) const
    {
        const auto key = FindKey(name);
        if (!key || Record(*key).Text == name)
            return key;
        if (const auto it = m_OtherSpellings.constFind(name); it != m_OtherSpellings.cend())
            return *it;
        return std::nullopt;
    }

    std::optional<quint32> FindKey(const QString &name) const
    {
        if (m_Keys.empty())
            return std::nullopt;
        const std::size_t mask = m_Keys.size() - 1;
        for (std::size_t slot = CaseBlindHash(name) & mask;; slot = (slot + 1) & mask) {
            const quint32 key = m_Keys[slot];
            if (key == Free)
                return std::nullopt;
            if (Record(key).Text.compare(name, Qt::CaseInsensitive) == 0)
                return key;
        }
    }

    void AddKey(quint32 key)
    {
        // At most half full, so a search ends soon at a free slot.
        if (2 * (m_KeyCount + 1) > m_Keys.size()) {
            std::vector<quint32> keys(std::max<std::size_t>(64, 2 * m_Keys.size()), Free);
            std::swap(keys, m_Keys);
            for (const quint32 old : keys)
                if (old != Free)
                    Place(old);
        }
        Place(key);
        ++m_KeyCount;
    }

    void Place(quint32 key)
    {
        const std::size_t mask = m_Keys.size() - 1;
        std::size_t slot = CaseBlindHash(Record(key).Text) & mask;
        while (m_Keys[slot] != Free)
            slot = (slot + 1) & mask;
        m_Keys[slot] = key;
    }

    mutable std::shared_mutex m_Lock;
    std::vector<quint32> m_Keys;
    std::size_t m_KeyCount = 0;
    QHash<QString, quint32> m_OtherSpellings;
    std::array<std::unique_ptr<TNameRecord[]>, MaxChunks> m_Chunks;
    quint32 m_Count = 0;
};

constexpr quint32 IndexMask = TDataCacheAttributeName::AlternativeSpelling - 1;

} // namespace

QString FoldAttributeName(const QString &name)
{
    QString folded = name; // shares the letters until the first one changes
    ForEachFoldedUnit(name, [&](qsizetype i, char16_t unit) {
        if (name[i].unicode() != unit)
            folded[i] = QChar(unit);
    });
    return folded;
}

TDataCacheAttributeName::TDataCacheAttributeName(const QString &name)
{
    if (!name.isEmpty())
        m_Id = TNameTable::Instance().Intern(name);
}

TDataCacheAttributeName TDataCacheAttributeName::Find(const QString &name)
{
    TDataCacheAttributeName result;
    if (!name.isEmpty())
        if (const auto id = TNameTable::Instance().Find(name))
            result.m_Id = *id;
    return result;
}

TDataCacheAttributeName TDataCacheAttributeName::FromId(quint32 id)
{
    TDataCacheAttributeName result;
    result.m_Id = id & IdMask;
    return result;
}

const QString &TDataCacheAttributeName::Text() const
{
    static const QString none;
    return IsNull() ? none : TNameTable::Instance().Record(m_Id & IndexMask).Text;
}

quint32 TDataCacheAttributeName::KeyOf(quint32 id)
{
    return (id & AlternativeSpelling) ? TNameTable::Instance().Record(id & IndexMask).Key : id;
}
