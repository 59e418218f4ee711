#include "cache/DataCacheAttributeName.h"
#include "cache/PositionIndex.h"

#include <QHash>
#include <array>
#include <cstdint>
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

quint32 CaseBlindHash(QStringView name)
{
    std::uint64_t hash = 14695981039346656037ull;
    ForEachFoldedUnit(name,
                      [&](qsizetype, char16_t unit) { hash = (hash ^ unit) * 1099511628211ull; });
    return quint32(hash ^ (hash >> 32));
}

// Records live in chunks that never move, so an entry may read the record of an id it holds
// without the table's lock: the id was handed out under that lock after the record was written.
// The keys are found by a hash of their folded letters; the rare other spellings of a key have a
// map by exact text.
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
        m_Keys.Add(index, CaseBlindHash(name));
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
        return m_Keys.Find(CaseBlindHash(name), [&](quint32 key) {
            return Record(key).Text.compare(name, Qt::CaseInsensitive) == 0;
        });
    }

    mutable std::shared_mutex m_Lock;
    TPositionIndex m_Keys;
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
