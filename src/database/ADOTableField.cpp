/*
 * Column types of a database table transmitter. Linked fields read their value and quality from
 * the data cache under the cache's lock, and write their database state and table registration
 * back as attributes of the cache item. Transmit-time fields take the bridge's last write time
 * instead. A quality translation table maps an OPC quality to a substitute value by the first rule
 * that matches. Two helpers sort ADO data types into text and date types.
 */
#include "database/ADOTableField.h"

#include "cache/xDataCache.h"
#include "database/ADOTableTransmitter.h"
#include "database/DateTimePattern.h"
#include "database/xADOBridge.h"
#include "eventlog/xEventLog.h"

#include <QStringList>
#include <algorithm>
#include <mutex>

bool IsStringDataType(DataTypeEnum type)
{
    switch (type) {
    case adBSTR:
    case adChar:
    case adWChar:
    case adVarNumeric:
    case adVarChar:
    case adLongVarChar:
    case adVarWChar:
    case adLongVarWChar: return true;
    default: return false;
    }
}

bool IsDateTimeDataType(DataTypeEnum type)
{
    return type == adDate || type == adDBDate || type == adDBTime || type == adDBTimeStamp;
}

// TOPCQualityTranslationTable

TOPCQualityTranslationItem *TOPCQualityTranslationTable::AddRule(quint8 andMask, quint8 xorMask,
                                                                 const TVariant &substituteValue)
{
    // Rules keep the order in which they are added, and Translate uses the first one that matches.
    // The returned pointer stays valid as the vector grows, because the vector moves only the
    // owning unique_ptr and not the item.
    auto item = std::make_unique<TOPCQualityTranslationItem>();
    item->ANDMask = andMask;
    item->XORMask = xorMask;
    item->SubstituteValue = substituteValue;
    m_Items.push_back(std::move(item));
    return m_Items.back().get();
}

TOPCQualityTranslationItem *TOPCQualityTranslationTable::Items(int index) const
{
    if (index < 0 || index >= Count())
        throw EListError(index);
    return m_Items[std::size_t(index)].get();
}

TVariant TOPCQualityTranslationTable::Translate(quint16 quality) const
{
    // Only the low byte is tested; a rule matches when (low AND mask) equals the XOR mask. For
    // example, AND 0xC0 with XOR 0x00 matches quality 0x04 (0x04 & 0xC0 = 0) but not 0xC0. A null
    // substitute, or no matching rule, gives the quality itself as a number.
    const quint8 low = quint8(quality & 0xFF);
    for (const auto &item : m_Items) {
        if (((low & item->ANDMask) ^ item->XORMask) == 0)
            return item->SubstituteValue.IsNull() ? TVariant::FromI4(quality)
                                                  : item->SubstituteValue;
    }
    return TVariant::FromI4(quality);
}

// TADOTableField

TADOTableField::TADOTableField(TADOTableTransmitter *transmitter) : m_Transmitter(transmitter)
{
    // Every method below calls Transmitter() without a null check, so a field cannot be made
    // without one.
    if (!transmitter)
        throw Exception(QStringLiteral("Das Feld \"FADOTableTransmitter\" einer Instanz der Klasse "
                                       "\"TADOTableField\" ist NIL."));
}

TADOTableField::~TADOTableField() = default;

// TLinkedADOTableField

void TLinkedADOTableField::UpdateValue()
{
    TDataCache *cache = Transmitter()->Bridge()->DataCache();
    if (!cache)
        return;
    // Read in place under the lock: a copy of the whole entry, time stamp and all, costs more
    // than the read on every column of every write.
    std::scoped_lock lock(*cache);
    // UpdateValueLocked is also the entry point for callers that already hold the cache lock.
    UpdateValueLocked();
}

void TLinkedADOTableField::UpdateValueLocked()
{
    const TDataCache *cache = Transmitter()->Bridge()->DataCache();
    if (!cache)
        return;
    const TDataCacheItem &item = *cache->FindItem(Alias, IndexHint);
    Quality = item.Quality();
    // Bits 7 and 6 both clear: bad quality.
    Value = (Quality & 0xC0) == 0 && UseSubstituteValue ? SubstituteValue : item.Value();
}

void TLinkedADOTableField::ReportMissingAlias()
{
    // The error is logged once; the flag stays set until CheckAlias finds the alias again and
    // clears it.
    if (ErrorFlags & de_AliasMissing)
        return;
    EventLogger().Log(etError, 1, this,
                      QStringLiteral("Interner Fehler beim Überprüfen des Alias \"%1\" vom "
                                     "Tabellenfelds \"%2\". Alias wurde nicht im lokalen Cache "
                                     "gefunden.")
                          .arg(Alias, Name));
    ErrorFlags |= de_AliasMissing;
}

void TLinkedADOTableField::CheckAlias()
{
    TDataCache *cache = Transmitter()->Bridge()->DataCache();
    if (!cache)
        return;
    std::scoped_lock lock(*cache);
    if (cache->TryFindItem(Alias, IndexHint))
        ErrorFlags &= ~de_AliasMissing;
    else
        ReportMissingAlias();
}

void TLinkedADOTableField::UpdateDBState()
{
    TADOTableTransmitter *transmitter = Transmitter();
    TDataCache *cache = transmitter->Bridge()->DataCache();
    if (!cache)
        return;
    std::scoped_lock lock(*cache);
    TDataCacheItem *item = cache->TryFindItem(Alias, IndexHint);
    if (!item) {
        ReportMissingAlias();
        return;
    }
    // Table and status table flags are combined, and the checks run in order of precedence: an
    // unknown table together with an unknown column reports "Unbekannte Zieltabelle".
    const TDBErrorFlags tableFlags = transmitter->ErrorFlags | transmitter->StatusErrorFlags;
    QString state;
    if (transmitter->Bridge()->BridgeErrorFlags() & de_DatabaseUnreachable)
        state = QStringLiteral("Datenbank unerreichbar");
    else if (tableFlags & de_Unknown)
        state = QStringLiteral("Unbekannte Zieltabelle");
    else if (tableFlags & (de_WriteError | de_NoRowToUpdate))
        state = QStringLiteral("Schreibfehler");
    else if ((ErrorFlags | StatusErrorFlags) & de_Unknown)
        state = QStringLiteral("Unbekanntes Zieltabellenfeld");
    else
        state = QStringLiteral("OK");
    item->WriteAttribute(DBStateName(), state);
}

TDataCacheAttributeName TLinkedADOTableField::DBStateName()
{
    const QString &table = Transmitter()->TableName;
    static const QString suffix = QStringLiteral(".DBState");
    // Checked piece by piece, which costs far less than making the text and looking it up.
    const QString &made = m_DBStateName.Text();
    const auto sameAt = [&](qsizetype at, const QString &part) {
        return std::equal(part.cbegin(), part.cend(), made.cbegin() + at);
    };
    // The size is compared first, so the piecewise compares never read past the end of the stored
    // name. Table "T" and field "V" give "T.V.DBState" with 1 + 1 + 1 + 8 = 11 characters; the
    // name is rebuilt only when the table or field name has changed.
    if (made.size() != table.size() + 1 + Name.size() + suffix.size() || !sameAt(0, table) ||
        made[table.size()] != u'.' || !sameAt(table.size() + 1, Name) ||
        !sameAt(made.size() - suffix.size(), suffix))
        m_DBStateName = TDataCacheAttributeName(table + u'.' + Name + suffix);
    return m_DBStateName;
}

void TLinkedADOTableField::RegisterInCache()
{
    TADOTableTransmitter *transmitter = Transmitter();
    TDataCache *cache = transmitter->Bridge()->DataCache();
    if (!cache)
        return;
    std::scoped_lock lock(*cache);
    TDataCacheItem *item = cache->FindItem(Alias, IndexHint);
    const QString crlf = QStringLiteral("\r\n");

    // Table names are kept one per line, separated by CRLF.
    static const TDataCacheAttributeName tablesName(QStringLiteral("ValueTables"));
    const QString *registered = item->AttributeValue(tablesName);
    QString tables = registered ? *registered : QString();
    // Whole lines: a table "T1" is not registered just because "T10" is.
    if (!tables.split(crlf).contains(transmitter->TableName, Qt::CaseSensitive)) {
        if (!tables.isEmpty())
            tables += crlf;
        tables += transmitter->TableName;
        item->WriteAttribute(tablesName, tables);
        // Written only when the table is registered for the first time, with "-" when there is no
        // status table.
        item->WriteAttribute(QStringLiteral("%1.StatusTable").arg(transmitter->TableName),
                             transmitter->StatusTableName.isEmpty() ? QStringLiteral("-")
                                                                    : transmitter->StatusTableName);
    }

    const TDataCacheAttributeName fieldsName(
        QStringLiteral("%1.TargetTableFields").arg(transmitter->TableName));
    const QString *listed = item->AttributeValue(fieldsName);
    QString fields = listed ? *listed : QString();
    // The field name is appended as a new line of this table's field list.
    if (!fields.isEmpty())
        fields += crlf;
    fields += Name;
    item->WriteAttribute(fieldsName, fields);
}

// TTransmitTimeADOTableField

void TTransmitTimeADOTableField::UpdateValue()
{
    const TZonedDateTime writeTime = Transmitter()->Bridge()->LastWriteTime;
    // UTC selects converting the write time with LocalToUTC instead of taking its local part.
    m_Time = UTC ? LocalToUTC(writeTime) : writeTime.Local;
    Value = ValueForColumn(DataType);
}

TVariant TTransmitTimeADOTableField::StatusValue() const
{
    // The status column gets the same value when both columns are date types or neither is;
    // otherwise the value is remade for the status column's type. An empty value is passed on
    // unchanged.
    if (Value.IsEmpty() || IsDateTimeDataType(StatusDataType) == IsDateTimeDataType(DataType))
        return Value;
    return ValueForColumn(StatusDataType);
}

TVariant TTransmitTimeADOTableField::ValueForColumn(DataTypeEnum type) const
{
    // A date column gets the time itself: a text would be read in the database's own date
    // style, which takes 01.02.2024 for the 2nd of January and refuses the 13th.
    if (IsDateTimeDataType(type))
        return TVariant::FromDate(m_Time);
    return TVariant::FromString(FormatDateTimePattern(TimeFormat, m_Time));
}
