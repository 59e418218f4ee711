/*
 * Builds, per table, an INSERT or UPDATE statement from the transmitter's fields, binds one row of
 * values to it and executes it with retries, once for the value table and, when one is named, once
 * for the status table. Validate and ReadColumnTypes match tables and columns against the catalog
 * case-insensitively, remember the catalog's spelling and set de_Unknown on whatever is missing;
 * BuildCommand then leaves those columns out. Transmit counts the keyed rows of an update table
 * first, writes the value side, and writes the status side only while the value side shows no
 * error flag. Commands and count commands are cached until ReleaseCommands, so PrepareCommands
 * must run again after validation changes flags or spellings. SetTableType must have been called
 * before a command is built.
 */
#include "database/ADOTableTransmitter.h"

#include "cache/xDataCache.h"
#include "database/ADOProgress.h"
#include "database/xADOBridge.h"
#include "eventlog/xEventLog.h"
#include "platform/system/Clock.h"
#include "platform/system/ExceptionText.h"

#include <QStringList>
#include <algorithm>
#include <limits>
#include <mutex>

namespace {

// The catalog's spelling of a column, as the field's own string when the two agree: the catalog
// goes away after validation, and every column would keep a copy of its name otherwise.
QString CatalogSpelling(const QString &catalogName, const QString &name)
{
    // The comparison is case-sensitive: a catalog spelling that differs from the configured name
    // only in case is kept as its own string.
    return catalogName == name ? name : catalogName;
}

bool SameName(const QString &a, const QString &b)
{
    // Case is ignored, so "Temp" in the configuration matches "TEMP" in the catalog.
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

const TADOXColumn *FindColumn(TADOXCatalog &catalog, int tableIndex, const QString &name)
{
    // Linear search over the table's columns; the first case-insensitive match wins. The pointer
    // refers into the catalog and is good only while the catalog lives.
    for (const TADOXColumn &column : catalog.Columns(tableIndex))
        if (SameName(column.Name, name))
            return &column;
    return nullptr;
}

bool IsKey(const TADOTableField &field)
{
    // A key is recognised by its class, not by its name or value.
    return dynamic_cast<const TKeyADOTableField *>(&field) != nullptr;
}

// The first count characters of text, a surrogate pair counting as one.
QString LeftCodePoints(const QString &text, qsizetype count)
{
    // Example: "a😀b" with count 2: 'a' moves i to 1, the surrogate pair moves it to 3, count
    // reaches 0, and left(3) gives "a😀". A lone surrogate counts as one unit, and a count beyond
    // the text returns the whole text.
    qsizetype i = 0;
    for (; i < text.size() && count > 0; --count)
        i += text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2
                                                                                              : 1;
    return text.left(i);
}

} // namespace

// TADOTransmitter

TADOTransmitter::TADOTransmitter(TADOBridge *bridge) : m_Bridge(bridge)
{
    // Every other method calls Bridge() without checking, so a null bridge is refused here.
    if (!bridge)
        RaiseMissingParameter(QStringLiteral("TADOTransmitter.Create"),
                              QStringLiteral("AADOBridge"));
}

TADOTransmitter::~TADOTransmitter() = default;

// TADOTableTransmitter

TADOTableTransmitter::TADOTableTransmitter(TADOBridge *bridge) : TADOTransmitter(bridge) {}

TADOTableTransmitter::~TADOTableTransmitter()
{
    // The commands go first: their value handlers hold this transmitter and pointers to its
    // fields, so they must not outlive the fields.
    m_ValueCommand.reset();
    m_StatusCommand.reset();
    for (auto &field : m_Fields)
        field.reset();
}

TADOTableField *TADOTableTransmitter::Fields(int index) const
{
    // Valid indexes are 0..FieldCount()-1; anything else raises EListError with the index.
    if (index < 0 || index >= FieldCount())
        throw EListError(index);
    return m_Fields[std::size_t(index)].get();
}

void TADOTableTransmitter::SetTableType(TTableType type)
{
    const QString where = QStringLiteral("TADOTableTransmitter.SetTableType");
    // Only a transmitter whose type is still tt_None takes a type, so the type can be set once and
    // never reset to tt_None.
    if (m_TableType != tt_None)
        RaiseInternalError(where, QStringLiteral("Die Eigenschaft TableType des Transmitters wurde "
                                                 "bereits gesetzt."));
    if (type == tt_None)
        RaiseInternalError(
            where,
            QStringLiteral("Die Eigenschaft TableType kann nicht auf tt_None gesetzt werden."));
    m_TableType = type;
}

void TADOTableTransmitter::LogEnabledChange(const QString &table, bool on)
{
    EventLogger().Log(etInformation, 3, this,
                      (on ? QStringLiteral("Die Tabelle \"%1\" wurde wieder aktiviert.")
                          : QStringLiteral("Die Tabelle \"%1\" wurde aus Sicherheitsgründen "
                                           "deaktiviert."))
                          .arg(table));
}

void TADOTableTransmitter::SetEnabled(bool on)
{
    // Only a real change switches the flag and is logged, so repeated validations do not repeat
    // the message.
    if (on == m_Enabled)
        return;
    m_Enabled = on;
    LogEnabledChange(TableName, on);
}

void TADOTableTransmitter::SetStatusEnabled(bool on)
{
    if (on == m_StatusEnabled)
        return;
    m_StatusEnabled = on;
    // A table without a status table still switches the flag; there is no table to name.
    if (!StatusTableName.isEmpty())
        LogEnabledChange(StatusTableName, on);
}

TADOCommand *TADOTableTransmitter::GetValueCommand()
{
    // The command is built once and reused; only the debug log tells reuse from creation.
    if (m_ValueCommand) {
        EventLogger().Log(etDebug, 3, nullptr,
                          QStringLiteral("ValueTable-Command wurde angefordert."));
    } else {
        EventLogger().Log(etDebug, 3, nullptr, QStringLiteral("ValueTable-Command wird erzeugt."));
        m_ValueCommand = BuildCommand(tsValue);
    }
    return m_ValueCommand.get();
}

TADOCommand *TADOTableTransmitter::GetStatusCommand()
{
    // Built on first use like the value command, but without the debug messages.
    if (!m_StatusCommand)
        m_StatusCommand = BuildCommand(tsStatus);
    return m_StatusCommand.get();
}

QString TADOTableTransmitter::SqlTableName(TSide side) const
{
    const bool status = side == tsStatus;
    const QString &spelled = status ? StatusTableCatalogName : TableCatalogName;
    // The catalog spelling from validation wins over the configured name. Example: configured
    // "werte", catalog "Werte" gives the quoted "Werte", which matters because a quoted name is
    // matched with its case.
    return Bridge()->QuoteIdentifier(!spelled.isEmpty() ? spelled
                                     : status           ? StatusTableName
                                                        : TableName);
}

QString TADOTableTransmitter::SqlColumnName(const TADOTableField &field, TSide side) const
{
    const QString &spelled = side == tsStatus ? field.StatusCatalogName : field.CatalogName;
    // Falls back to the configured name when validation found no column and so left the spelling
    // empty.
    return Bridge()->QuoteIdentifier(spelled.isEmpty() ? field.Name : spelled);
}

std::unique_ptr<TADOCommand> TADOTableTransmitter::BuildCommand(TSide side)
{
    // Every size, type and name below is taken from the side being built, so one method serves
    // both tables.
    const bool status = side == tsStatus;
    const QString &table = status ? StatusTableName : TableName;
    auto command = std::make_unique<TADOCommand>();
    command->SetActiveConnection(Bridge()->DataBaseController().Connection());
    EventLogger().Log(etDebug, 4, this,
                      QStringLiteral("ADO: Command für Tabelle \"%1\" wird erzeugt.").arg(table));

    // The column of each parameter, for the values that do not fit.
    std::vector<TADOTableField *> columnOf;
    // A column flagged de_Unknown on this side gets neither a placeholder nor a parameter.
    auto known = [status](const TADOTableField &field) {
        return ((status ? field.StatusErrorFlags : field.ErrorFlags) & de_Unknown) == 0;
    };
    // Parameters are created in placeholder order, and columnOf grows in step, so a parameter
    // index reported by the command maps straight back to its field.
    auto addParameter = [&](TADOTableField &field) {
        command->CreateParameter(field.Name, status ? field.StatusDataType : field.DataType,
                                 status ? field.StatusSize : field.Size);
        columnOf.push_back(&field);
    };

    switch (m_TableType) {
    case tt_TableInsert: {
        QStringList columns;
        QStringList markers;
        // Example with known columns A and B on table T: "INSERT INTO T (A, B) VALUES (?, ?)".
        for (const auto &field : m_Fields) {
            if (!known(*field))
                continue;
            columns << SqlColumnName(*field, side);
            markers << QStringLiteral("?");
            addParameter(*field);
        }
        command->SetCommandText(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                    .arg(SqlTableName(side), columns.join(QStringLiteral(", ")),
                                         markers.join(QStringLiteral(", "))));
        break;
    }
    case tt_TableUpdate: {
        QStringList assignments;
        for (const auto &field : m_Fields) {
            // Keys stay out of the SET list so the values that select the row are not also
            // overwritten.
            if (IsKey(*field) || !known(*field))
                continue;
            assignments << SqlColumnName(*field, side) + QStringLiteral(" = ?");
            addParameter(*field);
        }
        QString text = QStringLiteral("UPDATE %1 SET ").arg(SqlTableName(side)) +
                       assignments.join(QStringLiteral(", "));
        // Without any key field there is no WHERE clause and the statement updates every row;
        // CheckRowCount warns when it finds more than one. The key parameters come after the SET
        // parameters, matching the placeholder order.
        if (HasFieldOfClass<TKeyADOTableField>()) {
            QStringList conditions;
            for (const auto &field : m_Fields) {
                if (!IsKey(*field) || !known(*field))
                    continue;
                conditions << SqlColumnName(*field, side) + QStringLiteral(" = ?");
                addParameter(*field);
            }
            text += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
        }
        command->SetCommandText(text);
        break;
    }
    case tt_None:
        throw Exception(QStringLiteral("Es wurde kein Tabellentyp für die Tabelle \"%1\" angegeben")
                            .arg(table));
    }
    // Indexed by field position, not parameter position, with nullptr for columns left out;
    // WriteSide relies on this to find a field's parameter without a name lookup.
    std::vector<TADOParameter *> &parameters = status ? m_StatusParameters : m_ValueParameters;
    parameters.clear();
    for (const auto &field : m_Fields)
        parameters.push_back(known(*field) ? &command->ParamByName(field->Name) : nullptr);
    // columnOf is moved into the handler, so each command keeps its own index-to-field map for
    // FitValue.
    command->SetValueHandler(
        [this, side, columnOf = std::move(columnOf)](
            int index, TADOParameter &parameter, TADOValueProblem problem, const QString &message) {
            return FitValue(side, *columnOf[std::size_t(index)], parameter, problem, message);
        });
    return command;
}

void TADOTableTransmitter::PrepareCommands()
{
    // Releasing first makes both commands be built again with the current flags and catalog
    // spellings; the status command only when a status table is named and enabled.
    ReleaseCommands();
    if (m_Enabled)
        GetValueCommand();
    if (!StatusTableName.isEmpty() && m_StatusEnabled)
        GetStatusCommand();
}

void TADOTableTransmitter::ReleaseCommands()
{
    const auto release = [this](std::unique_ptr<TADOCommand> &command, const QString &table) {
        if (!command)
            return;
        command.reset();
        EventLogger().Log(
            etDebug, 4, this,
            QStringLiteral("ADO: Das Command-Objekt für die Tabelle \"%1\" wurde freigegeben.")
                .arg(table));
    };
    release(m_ValueCommand, TableName);
    release(m_StatusCommand, StatusTableName);
    // The parameter pointers point into the released commands and would dangle; the count commands
    // are dropped too, as their SQL depends on the same spellings.
    m_ValueParameters.clear();
    m_StatusParameters.clear();
    m_ValueCountCommand.reset();
    m_StatusCountCommand.reset();
}

void TADOTableTransmitter::Close()
{
    // Closing keeps fields and flags; only the commands are released and are built again on the
    // next use.
    ReleaseCommands();
}

QString TADOTableTransmitter::CountRowsStatement(TSide side) const
{
    // Example with keys K1 and K2: "SELECT COUNT(*) FROM T WHERE (K1 = ?) AND (K2 = ?)"; without
    // keys the whole table is counted.
    QString condition;
    for (const auto &field : m_Fields) {
        if (!IsKey(*field))
            continue;
        if (!condition.isEmpty())
            condition += QStringLiteral(" AND");
        condition += QStringLiteral(" (%1 = ?)").arg(SqlColumnName(*field, side));
    }
    const QString count = QStringLiteral("SELECT COUNT(*) FROM ") + SqlTableName(side);
    return condition.isEmpty() ? count : count + QStringLiteral(" WHERE ") + condition;
}

std::unique_ptr<TADOCommand> &TADOTableTransmitter::CountCommandOf(TSide side)
{
    return side == tsStatus ? m_StatusCountCommand : m_ValueCountCommand;
}

TADOCommand *TADOTableTransmitter::CountCommand(TSide side) const
{
    return (side == tsStatus ? m_StatusCountCommand : m_ValueCountCommand).get();
}

int TADOTableTransmitter::CountRows(TSide side)
{
    const bool status = side == tsStatus;
    std::unique_ptr<TADOCommand> &command = CountCommandOf(side);
    // The count command is built once per side and reused; without a connection nothing is cached
    // and the exception propagates.
    if (!command) {
        TADOConnection *connection = Bridge()->DataBaseController().Connection();
        if (!connection)
            throw Exception(QStringLiteral("Es besteht keine Verbindung zur Datenbank"));
        // Key values are bound like those of the UPDATE, so no key ever becomes SQL text.
        auto built = std::make_unique<TADOCommand>();
        built->SetActiveConnection(connection);
        built->SetCommandText(CountRowsStatement(side));
        for (const auto &field : m_Fields)
            if (IsKey(*field))
                built->CreateParameter(field->Name,
                                       status ? field->StatusDataType : field->DataType,
                                       status ? field->StatusSize : field->Size);
        command = std::move(built);
    }
    // Values are bound in the order the key parameters were created, which is the order of keys in
    // m_Fields, the same as in the statement text.
    int parameter = 0;
    for (const auto &field : m_Fields)
        if (IsKey(*field))
            command->Parameters(parameter++).Value = field->Value;
    bool ok = false;
    // A result that cannot be read as a number raises; a readable one is clamped to 0..INT_MAX
    // before narrowing to int.
    const std::int64_t count = command->ExecuteScalar().ToInt64(&ok);
    if (!ok)
        throw Exception(QStringLiteral("Die Anzahl der Datensätze konnte nicht gelesen werden."));
    return int(std::clamp<std::int64_t>(count, 0, std::numeric_limits<int>::max()));
}

void TADOTableTransmitter::CheckRowCount(TSide side)
{
    const bool status = side == tsStatus;
    TDBErrorFlags &flags = status ? StatusErrorFlags : ErrorFlags;
    bool &multipleReported = status ? m_StatusMultipleRowsReported : m_MultipleRowsReported;
    const QString &table = status ? StatusTableName : TableName;
    int count = 0;
    // Any failure to count leaves the flags as they were; the write that follows reports the
    // problem instead.
    try {
        count = CountRows(side);
    } catch (...) {
        return; // the write itself will tell
    }
    // Exactly one row is the expected case: it clears de_NoRowToUpdate and re-arms the warning
    // about several rows.
    if (count == 1) {
        flags &= ~de_NoRowToUpdate;
        multipleReported = false;
    } else if (count == 0) {
        // The error is logged only when the flag is newly set, so an empty table is reported once
        // until a count finds rows again.
        if (!(flags & de_NoRowToUpdate)) {
            EventLogger().Log(etError, 1, this,
                              QStringLiteral("Die Update-Tabelle \"%1\" enthält keine Datensätze. "
                                             "Schreibvorgänge in diese Tabelle können nicht "
                                             "durchgeführt werden.")
                                  .arg(table));
            flags |= de_NoRowToUpdate;
        }
    } else {
        // Several rows still allow the write, so the flag is cleared; the warning is given once
        // until a count of exactly one re-arms it.
        flags &= ~de_NoRowToUpdate;
        if (!multipleReported) {
            EventLogger().Log(
                etWarning, 2, this,
                QStringLiteral("Die Update-Tabelle \"%1\" enthält mehr als einen zu "
                               "überschreibenen Datensatz. Schreibvorgänge werden zwar "
                               "durchgeführt, jedoch werden alle Datensätze überschrieben. Dies "
                               "kann beim Schreiben von Primärschlüsseln zu Fehlern führen.")
                    .arg(table));
            multipleReported = true;
        }
    }
}

void TADOTableTransmitter::WriteSide(TSide side)
{
    const bool status = side == tsStatus;
    TDBErrorFlags &flags = status ? StatusErrorFlags : ErrorFlags;
    const QString &table = status ? StatusTableName : TableName;
    TADOCommand *command = nullptr;
    QString error;
    // m_Unfit collects the fields FitValue handles during this write only, for the flag reset
    // after success.
    m_Unfit.clear();
    try {
        command = status ? GetStatusCommand() : GetValueCommand();
        const std::vector<TADOParameter *> &parameters =
            status ? m_StatusParameters : m_ValueParameters;
        // A column the command was built without is looked up, and reported, by name.
        const auto parameterOf = [&](std::size_t i) -> TADOParameter & {
            // Falls back to a lookup by name when the command was built without that column, so
            // the lookup raises and the write reports the error.
            return i < parameters.size() && parameters[i] ? *parameters[i]
                                                          : command->ParamByName(m_Fields[i]->Name);
        };
        // One lock for the row instead of one per column, which also reads the row's values
        // as they were at one moment.
        std::unique_lock<TDataCache> cacheLock;
        // Only the value side reads the cache; the status side uses qualities and StatusValue
        // without taking the lock.
        if (!status && Bridge()->DataCache())
            cacheLock = std::unique_lock<TDataCache>(*Bridge()->DataCache());
        for (std::size_t i = 0; i < m_Fields.size(); ++i) {
            TADOTableField &field = *m_Fields[i];
            // Columns missing from this side's table have no placeholder and are skipped.
            if (((status ? field.StatusErrorFlags : field.ErrorFlags) & de_Unknown) != 0)
                continue;
            if (!status) {
                // With the lock already held, UpdateValueLocked lets the field read the cache
                // without locking it a second time.
                if (cacheLock.owns_lock())
                    field.UpdateValueLocked();
                else
                    field.UpdateValue();
                parameterOf(i).Value = field.Value;
            } else if (const auto *qualified =
                           dynamic_cast<const TQualifiedADOTableField *>(&field)) {
                // Qualified fields put their translated quality into the status table, not their
                // value.
                parameterOf(i).Value = m_QualityTranslation.Translate(qualified->Quality);
            } else {
                parameterOf(i).Value = field.StatusValue();
            }
        }
        // The lock is released before the database round trip, so a slow or retried execution does
        // not block the cache.
        if (cacheLock.owns_lock())
            cacheLock.unlock();
        // Failed executions are retried for up to 150 ms before the exception reaches the catch
        // below.
        InsistentExecuteCommand(command, 150);
    } catch (...) {
        error = CurrentExceptionText();
    }
    // error stays a null string unless the catch ran.
    if (error.isNull()) {
        // A recovery is logged only after a failed write, and the bridge is marked connected
        // again.
        if (flags & de_WriteError)
            EventLogger().Log(etInformation, 3, nullptr,
                              QStringLiteral("Das Schreiben in die Tabelle \"%1\" war nach einem "
                                             "erfolglosen Versuch wieder erfolgreich.")
                                  .arg(table));
        flags &= ~de_WriteError;
        Bridge()->Connected = true;
        // A column whose value fitted this time is reported again when it next does not.
        for (const auto &field : m_Fields) {
            bool &reported = status ? field->StatusUnfitReported : field->UnfitReported;
            if (reported && std::find(m_Unfit.begin(), m_Unfit.end(), field.get()) == m_Unfit.end())
                reported = false;
        }
        return;
    }
    // Only the first failure in a row is logged with statement and values; later ones stay silent
    // until a success clears de_WriteError.
    if (!(flags & de_WriteError)) {
        // Without a command (it could not be built) there is no statement to show.
        EventLogger().Log(etError, 1, this,
                          QStringLiteral("Beim Schreiben in die Tabelle \"%1\" ist ein Fehler "
                                         "aufgetreten.  Meldung: %2; Verwendetes SQL-Statement: "
                                         "%3; Verwendete Werte für Parameter: %4")
                              .arg(table, error, command ? command->CommandText() : QString(),
                                   command ? GetValuesAsString(command) : QStringLiteral("[]")));
    }
    flags |= de_WriteError;
}

bool TADOTableTransmitter::FitValue(TSide side, TADOTableField &field, TADOParameter &parameter,
                                    TADOValueProblem problem, const QString &message)
{
    const bool status = side == tsStatus;
    // A key selects the row to update: changed, it could select another one.
    if (m_TableType == tt_TableUpdate && IsKey(field))
        return false;
    // Recorded before the outcome is known, so even a value left unchanged keeps its reported flag
    // after a successful write.
    m_Unfit.push_back(&field);
    const QString name = QStringLiteral("\"%1\" in Tabelle \"%2\"")
                             .arg(field.Name, status ? StatusTableName : TableName);
    // Only text can be shortened. Example: Size 10 and a 14-character text gives its first 10 code
    // points, so a surrogate pair is never split.
    if (problem == TADOValueProblem::TooLong && parameter.Value.Type() == VT_BSTR) {
        const std::int32_t size = status ? field.StatusSize : field.Size;
        parameter.Value = TVariant::FromString(LeftCodePoints(parameter.Value.AsString(), size));
        LogUnfitValue(side, field,
                      QStringLiteral("Der Text für das Tabellenfeld %1 ist länger als die %2 "
                                     "Zeichen, die das Feld aufnehmen kann, und wird gekürzt "
                                     "geschrieben.")
                          .arg(name)
                          .arg(size));
        return true;
    }
    // A number or a date cut short would be another value: what does not fit is left out.
    if (status ? field.StatusNullable : field.Nullable) {
        parameter.Value = TVariant::Null();
        LogUnfitValue(side, field,
                      QStringLiteral("Der Wert für das Tabellenfeld %1 kann nicht dargestellt "
                                     "werden und wird als NULL geschrieben. Meldung: %2")
                          .arg(name, message));
        return true;
    }
    const auto *linked = dynamic_cast<const TLinkedADOTableField *>(&field);
    // The last resort applies only on the value side, to a linked field with an enabled, non-empty
    // substitute. A substitute equal to the failing value would fail the same way, so false is
    // returned instead.
    if (status || !linked || !linked->UseSubstituteValue || linked->SubstituteValue.IsNull() ||
        linked->SubstituteValue.IsEmpty() || parameter.Value == linked->SubstituteValue)
        return false;
    parameter.Value = linked->SubstituteValue;
    LogUnfitValue(side, field,
                  QStringLiteral("Der Wert für das Tabellenfeld %1 kann nicht dargestellt "
                                 "werden. Da das Feld keine NULL-Werte zulässt, wird der "
                                 "Ersatzwert geschrieben. Meldung: %2")
                      .arg(name, message));
    return true;
}

void TADOTableTransmitter::LogUnfitValue(TSide side, TADOTableField &field, const QString &text)
{
    // One warning per column and side until WriteSide clears the flag after a write in which the
    // column fitted.
    bool &reported = side == tsStatus ? field.StatusUnfitReported : field.UnfitReported;
    if (reported)
        return;
    EventLogger().Log(etWarning, 2, this, text);
    reported = true;
}

void TADOTableTransmitter::Transmit()
{
    if (Writable()) {
        // Update tables are counted before each write, and a table without its row is not written.
        if (m_TableType == tt_TableUpdate)
            CheckRowCount(tsValue);
        if (!(ErrorFlags & de_NoRowToUpdate))
            WriteSide(tsValue);
    }
    // The status side is written only when the value table is enabled, the status table is named,
    // enabled and known, and the value side has no error flag at all, including one set by the
    // write just made.
    if (m_Enabled && m_StatusEnabled && !StatusTableName.isEmpty() &&
        !(StatusErrorFlags & de_Unknown) && ErrorFlags == 0) {
        if (m_TableType == tt_TableUpdate)
            CheckRowCount(tsStatus);
        if (!(StatusErrorFlags & de_NoRowToUpdate))
            WriteSide(tsStatus);
    }
}

QString TADOTableTransmitter::GetValuesAsString(const TADOCommand *ACommand)
{
    // A null command raises instead of returning an empty list.
    if (!ACommand)
        RaiseMissingParameter(QStringLiteral("GetValuesAsString"), QStringLiteral("ACommand"));
    QStringList values;
    // Example with the values 5 and "x": "[(5), (x)]".
    for (int i = 0; i < ACommand->ParameterCount(); ++i)
        values << QStringLiteral("(") + ACommand->Parameters(i).Value.ToString() +
                      QStringLiteral(")");
    return QStringLiteral("[") + values.join(QStringLiteral(", ")) + QStringLiteral("]");
}

void TADOTableTransmitter::InsistentExecuteCommand(TADOCommand *command, std::uint32_t budgetMs)
{
    // A null command raises before any attempt.
    if (!command)
        RaiseMissingParameter(QStringLiteral("InsistentExecuteCommand"),
                              QStringLiteral("ACommand"));
    TClock &clock = Bridge()->Clock();
    // The budget counts from the first attempt and includes the time spent executing.
    const std::int64_t start = clock.TickCount();
    for (;;) {
        try {
            command->Execute();
            EventLogger().Log(etDebug, 4, this,
                              QStringLiteral("InsistentExecuteCommand: Das Command wurde "
                                             "erfolgreich ausgeführt. (Benötigte Ausführzeit: %1 "
                                             "ms)")
                                  .arg(clock.TickCount() - start));
            return;
        } catch (...) {
            const std::int64_t elapsed = clock.TickCount() - start;
            // Example with 150 ms: a failure at 40 ms sleeps 30 ms and tries again; the first
            // failure at or after 150 ms rethrows that attempt's exception. At least one attempt
            // is always made.
            if (elapsed >= budgetMs) {
                EventLogger().Log(etDebug, 3, this,
                                  QStringLiteral("InsistentExecuteCommand: Nach einen oder "
                                                 "mehreren erfolglosen Versuch wird das Ausführen "
                                                 "des Commands abgebrochen."));
                throw;
            }
            EventLogger().Log(etDebug, 3, this,
                              QStringLiteral("InsistentExecuteCommand: Nach einen oder mehreren "
                                             "erfolglosen Versuchen wird erneut probiert, das "
                                             "Command auszuführen. (Vorherige Ausführzeit: %1 ms)")
                                  .arg(elapsed));
        }
        clock.Sleep(30);
    }
}

void TADOTableTransmitter::RegisterFieldsInCache()
{
    // Without a data cache there is nothing to register.
    TDataCache *cache = Bridge()->DataCache();
    if (!cache)
        return;
    {
        // Every entry's "<table>.TargetTableFields" attribute is emptied under the lock, then the
        // linked fields write their own registrations after it is released.
        std::scoped_lock lock(*cache);
        // Resolved once: it is written on every entry.
        const TDataCacheAttributeName name(QStringLiteral("%1.TargetTableFields").arg(TableName));
        for (int i = 0; i < cache->Count(); ++i)
            cache->Items(i)->WriteAttribute(name, QString());
    }
    for (const auto &field : m_Fields) {
        auto *linked = dynamic_cast<TLinkedADOTableField *>(field.get());
        if (!linked)
            continue;
        // A missing alias stops only its own column.
        try {
            linked->RegisterInCache();
        } catch (const EInvalidDataCacheItemID &) {
            // Reported once by CheckAlias; the other columns still register.
            linked->CheckAlias();
        }
    }
}

void TADOTableTransmitter::UpdateDBStates()
{
    // Only linked fields have a database state in the cache; other fields are skipped.
    for (const auto &field : m_Fields)
        if (auto *linked = dynamic_cast<TLinkedADOTableField *>(field.get()))
            linked->UpdateDBState();
}

void TADOTableTransmitter::CheckAliases()
{
    // Only linked fields have an alias to check.
    for (const auto &field : m_Fields)
        if (auto *linked = dynamic_cast<TLinkedADOTableField *>(field.get()))
            linked->CheckAlias();
}

TADOTableTransmitter::TFoundTables
TADOTableTransmitter::FindTables(TADOXCatalog &catalog, TADOValidationProgress *progress) const
{
    // Both indexes start below zero; a negative index means the table was not found.
    TFoundTables found;
    const int count = catalog.TableCount();
    for (int i = 0; i < count; ++i) {
        if (progress)
            progress->StepActivity();
        const TADOXTable &table = catalog.Tables(i);
        bool done = false;
        // Only catalog entries of type "TABLE" are considered, and the first case-insensitive
        // match for each name is taken.
        if (table.Type == QLatin1String("TABLE")) {
            if (found.Value < 0 && SameName(table.Name, TableName)) {
                found.Value = i;
                // The search can stop as soon as the value table is found and either no status
                // table is named or it was already found.
                done = StatusTableName.isEmpty() || found.Status >= 0;
            }
            if (!done && found.Status < 0 && !StatusTableName.isEmpty() &&
                SameName(table.Name, StatusTableName)) {
                found.Status = i;
                done = found.Value >= 0;
            }
        }
        // Progress steps twice per catalog entry visited, also for entries that are not tables.
        if (progress)
            progress->StepActivity();
        if (done)
            break;
    }
    return found;
}

void TADOTableTransmitter::RememberCatalogNames(TADOXCatalog &catalog, const TFoundTables &found)
{
    // A table not found gets an empty spelling, so SqlTableName falls back to the configured name.
    TableCatalogName = found.Value >= 0 ? catalog.Tables(found.Value).Name : QString();
    StatusTableCatalogName = found.Status >= 0 ? catalog.Tables(found.Status).Name : QString();
}

void TADOTableTransmitter::ReadColumnTypes(TADOXCatalog *catalog)
{
    // Without a catalog, types, sizes and spellings stay as they were.
    if (!catalog)
        return;
    const TFoundTables found = FindTables(*catalog, nullptr);
    RememberCatalogNames(*catalog, found);
    const auto read = [&](int tableIndex, bool status) {
        for (const auto &field : m_Fields) {
            // A missing table or column clears the spelling but keeps the previous type, size and
            // nullability; error flags are left to Validate.
            const TADOXColumn *column =
                tableIndex < 0 ? nullptr : FindColumn(*catalog, tableIndex, field->Name);
            (status ? field->StatusCatalogName : field->CatalogName) =
                column ? CatalogSpelling(column->Name, field->Name) : QString();
            if (!column)
                continue;
            (status ? field->StatusDataType : field->DataType) = column->Type;
            (status ? field->StatusSize : field->Size) = column->DefinedSize;
            (status ? field->StatusNullable : field->Nullable) = column->Nullable;
        }
    };
    read(found.Value, false);
    read(found.Status, true);
}

void TADOTableTransmitter::Validate(TADOValidationProgress *progress, TADOXCatalog *ADBCatalog)
{
    // Unlike ReadColumnTypes, Validate requires a catalog and raises without one.
    if (!ADBCatalog)
        RaiseMissingParameter(QStringLiteral("TADOTableTransmitter.Validate"),
                              QStringLiteral("ADBCatalog"));
    TADOXCatalog &catalog = *ADBCatalog;
    if (progress) {
        QString detail = QStringLiteral("\"%1\"").arg(TableName);
        if (!StatusTableName.isEmpty())
            detail += QStringLiteral(" / \"%1\"").arg(StatusTableName);
        progress->SelectStep(TADOValidationProgress::psTables, detail);
    }
    const TFoundTables found = FindTables(catalog, progress);
    RememberCatalogNames(catalog, found);
    // A found table is enabled again first, so a table that reappears is re-activated and logged.
    if (found.Value >= 0)
        SetEnabled(true);
    if (found.Status >= 0)
        SetStatusEnabled(true);

    const QString tableMissing =
        QStringLiteral("Die Tabelle \"%1\" konnte nicht in der Datenbank gefunden werden.");
    // A missing value table disables both sides, since the status side is written only after the
    // value side.
    if (found.Value < 0) {
        ErrorFlags |= de_Unknown;
        EventLogger().Log(etError, 1, this, tableMissing.arg(TableName));
        SetEnabled(false);
        SetStatusEnabled(false);
    } else {
        ErrorFlags &= ~de_Unknown;
    }
    // When the value table is missing, the status side was just disabled, so this branch clears
    // its flag; Transmit still skips it because m_Enabled is false.
    if (!StatusTableName.isEmpty() && m_StatusEnabled && found.Status < 0) {
        StatusErrorFlags |= de_Unknown;
        EventLogger().Log(etError, 1, this, tableMissing.arg(StatusTableName));
        SetStatusEnabled(false);
    } else {
        StatusErrorFlags &= ~de_Unknown;
    }

    if (progress)
        progress->SelectStep(TADOValidationProgress::psTableFields);
    const QString fieldDetail = QStringLiteral("\"%1\" in Tabelle \"%2\"");
    const QString fieldMissing =
        QStringLiteral("Das Tabellenfeld \"%1\" wurde nicht in der Tabelle \"%2\" gefunden.");
    const QString keyMissing = QStringLiteral(
        "Die Tabelle \"%1\" benötigt das Schlüsselfeld \"%2\" zur eindeutigen Identifizierung des "
        "zu überschreibenen Datensatzes. Das Schlüsselfeld wurde nicht in der Tabelle gefunden.");
    for (const auto &field : m_Fields) {
        const bool isKey = IsKey(*field);
        bool inValue = false;
        bool inStatus = false;
        // Columns are checked only on enabled sides; a column found clears its de_Unknown and
        // records its spelling, while a column on a disabled side keeps its flags.
        if (m_Enabled && found.Value >= 0) {
            if (progress)
                progress->SelectStep(TADOValidationProgress::psTableFields,
                                     fieldDetail.arg(field->Name, TableName));
            const TADOXColumn *column = FindColumn(catalog, found.Value, field->Name);
            inValue = column != nullptr;
            if (inValue) {
                field->ErrorFlags &= ~de_Unknown;
                field->CatalogName = CatalogSpelling(column->Name, field->Name);
            }
        }
        if (m_StatusEnabled && found.Status >= 0) {
            if (progress)
                progress->SelectStep(TADOValidationProgress::psTableFields,
                                     fieldDetail.arg(field->Name, StatusTableName));
            const TADOXColumn *column = FindColumn(catalog, found.Status, field->Name);
            inStatus = column != nullptr;
            if (inStatus) {
                field->StatusErrorFlags &= ~de_Unknown;
                field->StatusCatalogName = CatalogSpelling(column->Name, field->Name);
            }
        }
        // A missing column is flagged and left out of the statement; a missing key of an update
        // table disables the whole side, since the UPDATE could no longer select its row.
        if (m_Enabled && !inValue) {
            field->ErrorFlags |= de_Unknown;
            EventLogger().Log(etError, 1, this, fieldMissing.arg(field->Name, TableName));
            if (m_TableType == tt_TableUpdate && isKey) {
                EventLogger().Log(etError, 1, this, keyMissing.arg(TableName, field->Name));
                SetEnabled(false);
                ErrorFlags |= de_Unknown;
            }
        }
        // Same rule for the status side, which is checked only when a status table is named.
        if (!StatusTableName.isEmpty() && m_StatusEnabled && !inStatus) {
            field->StatusErrorFlags |= de_Unknown;
            EventLogger().Log(etError, 1, this, fieldMissing.arg(field->Name, StatusTableName));
            if (m_TableType == tt_TableUpdate && isKey) {
                EventLogger().Log(etError, 1, this, keyMissing.arg(StatusTableName, field->Name));
                SetStatusEnabled(false);
                StatusErrorFlags |= de_Unknown;
            }
        }
    }
}
