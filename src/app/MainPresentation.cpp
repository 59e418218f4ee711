/*
 * Turns the state of the acquisition bridge, the database bridge, the data cache and the event log
 * into the texts, colours and flags the main window shows. The panel functions gather facts from a
 * bridge and hand them to SourceServerStatus or DataBaseStatus, which pick one status by a fixed
 * priority. FillCurrentValueRows walks the cache under its lock and writes one row per target
 * column, reusing the previous refresh's texts when value and time stamp are unchanged; with
 * deferred texts, CurrentValueText formats the value only when it is asked for. The remaining
 * functions format event rows, the caption, the status-bar document panel and help topics.
 */
#include "app/MainPresentation.h"

#include "acquisition/xOPCClientBridge.h"
#include "cache/xDataCache.h"
#include "database/xADOBridge.h"
#include "document/xTDWDocument.h"
#include "opc/xOPC.h"
#include "platform/com/Guid.h"
#include "platform/opcda/OpcDa.h"
#include "settings/xCommon.h"

#include <QFileInfo>
#include <QLocale>
#include <cmath>
#include <mutex>

namespace {

// Filler for panel fields that have no value, and the text shown in fields a disconnected server
// cannot supply.
const QString Dash = QStringLiteral("-");
const QString NoConnection = QStringLiteral("(Keine Verbindung)");
// 24 h × 60 min × 60 s × 1000 ms, to turn the fraction of a TDateTime day into milliseconds.
constexpr double MsPerDay = 86400000.0;

// Prefers the library's name for the state; if OPCServerStateText throws for a value it does not
// know, the raw number is shown instead, so a status text is always produced.
QString StateText(quint32 state)
{
    try {
        return QStringLiteral("OPC-Status: '%1'").arg(OPCServerStateText(state));
    } catch (const Exception &) {
        return QStringLiteral("OPC-Status: '%1'").arg(state);
    }
}

// Server times arrive as FILETIME and are converted to local time before formatting, unlike
// FormatPanelDateTime, which formats its value as it is.
QString FormatFileTime(const FILETIME &time)
{
    return FileTimeToQDateTime(time).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// A bridge counts as naming a server when either its ID or its GUID is set; a null bridge names
// none.
bool HasServer(const TOPCClientBridge *bridge)
{
    if (!bridge)
        return false;
    const TRemoteServerInfo &server = bridge->OPCDAClient().ServerInfo;
    return !server.ID.isEmpty() || !server.GUID.isNull();
}

// Two digits into out at pos; the tree refresh formats thousands of time stamps, so no QDateTime.
void PutDigits(QChar *out, int value, int digits)
{
    // Fills from the right, so the number is zero-padded to the given width: 7 with two digits
    // gives "07".
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = QChar(u'0' + value % 10);
        value /= 10;
    }
}

// Formats only the time of day as "hh:mm:ss,zzz". Example: 0.5 gives 43200000 ms, i.e.
// "12:00:00,000".
QString TimeOfDayText(TDateTime value)
{
    // Taking the part above floor rather than truncating keeps the fraction in [0, 1) for negative
    // values too.
    const double fraction = value - std::floor(value);
    qint64 ms = std::llround(fraction * MsPerDay);
    // A fraction just below 1 can round to a full day; clamping turns that into "23:59:59,999"
    // instead of hour 24.
    if (ms >= qint64(MsPerDay))
        ms = qint64(MsPerDay) - 1;
    QString text(12, Qt::Uninitialized);
    QChar *out = text.data();
    PutDigits(out, int(ms / 3600000), 2);
    out[2] = u':';
    PutDigits(out + 3, int(ms / 60000 % 60), 2);
    out[5] = u':';
    PutDigits(out + 6, int(ms / 1000 % 60), 2);
    out[8] = u',';
    PutDigits(out + 9, int(ms % 1000), 3);
    return text;
}

// Attribute lookup without copying; null when absent.
const QString *Attribute(const TDataCacheItem &item, TDataCacheAttributeName name)
{
    return item.AttributeValue(name);
}

// Looks the name up by text first; used for names built at run time, while the overload above
// takes names resolved once.
const QString *Attribute(const TDataCacheItem &item, const QString &name)
{
    return item.AttributeValue(TDataCacheAttributeName::Find(name));
}

// The returned reference points into the item or at the fallback, so the fallback must outlive its
// use; callers pass static strings.
const QString &AttributeOr(const TDataCacheItem &item, const auto &name, const QString &fallback)
{
    const QString *value = Attribute(item, name);
    return value ? *value : fallback;
}

} // namespace

// Checks run in priority order and the first match wins: stopped before disconnected, paused,
// unreachable, group errors and element errors, and only then the reported server state. A stopped
// bridge thus reads "Gestoppt" even without a connection.
TStatusText SourceServerStatus(const TServerStatusFacts &facts)
{
    const QColor red = StatusColor::Red;
    if (facts.State == asStopped)
        return {QStringLiteral("'Gestoppt'"), red};
    if (!facts.Connected)
        return {StateText(OPC_STATUS_FAILED), red};
    if (facts.State == asPaused)
        return {QStringLiteral("'Angehalten'"), red};
    if (facts.ErrorFlags & oe_ServerUnreachable)
        return {QStringLiteral("Fehler in Verbindung"), red};
    if (facts.ErrorFlags & oe_GroupError)
        return {QStringLiteral("Fehlerhafte Gruppe(n)"), red};
    if (facts.ErrorFlags & (oe_InvalidPath | oe_UnknownElement | oe_AddItemError))
        return {QStringLiteral("Fehler in OPC-Element(en)"), red};
    switch (facts.ServerState) {
    case OPC_STATUS_RUNNING: return {QStringLiteral("OK"), StatusColor::Green};
    case OPC_STATUS_NOCONFIG: return {StateText(facts.ServerState), StatusColor::Olive};
    case OPC_STATUS_SUSPENDED: return {StateText(facts.ServerState), StatusColor::Maroon};
    case OPC_STATUS_TEST: return {StateText(facts.ServerState), StatusColor::Navy};
    // Any server state other than the four named ones is shown in red with its state text.
    default: return {StateText(facts.ServerState), red};
    }
}

// Same first-match rule as the source server, but paused is tested before stopped, the flag groups
// follow, and the connection is checked last.
TStatusText DataBaseStatus(const TDataBaseStatusFacts &facts)
{
    const QColor red = StatusColor::Red;
    if (facts.State == asPaused)
        return {QStringLiteral("'Angehalten'"), red};
    if (facts.State == asStopped)
        return {QStringLiteral("'Gestoppt'"), red};
    if (facts.ErrorFlags & 0x04)
        return {QStringLiteral("Fehler in Datenbank"), red};
    if (facts.ErrorFlags & 0x39)
        return {QStringLiteral("Fehler in Tabelle(n)"), red};
    if (facts.ErrorFlags & 0xC3)
        return {QStringLiteral("Fehler in Feld(ern)"), red};
    if (facts.Connected)
        return {QStringLiteral("OK"), StatusColor::Green};
    return {QStringLiteral("Nicht verbunden"), red};
}

QString FormatPanelDateTime(TDateTime value)
{
    return DateTimeToQDateTime(value).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Formats with three decimals in the current locale, then drops trailing zeros and a dangling
// decimal point: 1.500 becomes "1.5 ms", 2.000 becomes "2 ms".
QString FormatMilliseconds(double ms)
{
    QString text = QLocale().toString(ms, 'f', 3);
    const QString point = QLocale().decimalPoint();
    while (text.endsWith(u'0'))
        text.chop(1);
    if (text.endsWith(point))
        text.chop(point.size());
    return text + QStringLiteral(" ms");
}

TSourceServerPanel DescribeSourceServer(const TOPCClientBridge *bridge, TAcquisitionState state,
                                        TDateTime lastCallbackTime, const TClock &clock)
{
    TSourceServerPanel panel;
    // Transmitters(0) is read further down only when this is true, so the count check also guards
    // that access.
    panel.UpdateIntervalVisible = bridge && bridge->TransmitterCount() > 0;
    if (!HasServer(bridge)) {
        panel.Status = {QStringLiteral("'Kein OPC-Server ausgewählt'"), StatusColor::Red};
        // Without a server, every field is the dash and no client is touched.
        panel.Name = panel.ID = panel.Computer = panel.ExecutionTime = panel.Version =
            panel.VendorInfo = panel.ActiveSince = panel.ServerTime = panel.LastUpdate =
                panel.UpdateInterval = Dash;
        return panel;
    }
    TOPCDAClient &client = bridge->OPCDAClient();
    const TRemoteServerInfo &server = client.ServerInfo;
    panel.Name = server.Name;
    // A server chosen by GUID alone shows the GUID as its ID.
    panel.ID = server.ID.isEmpty() ? GUIDToString(server.GUID) : server.ID;
    // An empty computer name means the local machine, shown with a leading double backslash before
    // this computer's name.
    panel.Computer = server.ComputerName.isEmpty() ? QStringLiteral("\\\\") + AppInfo().ComputerName
                                                   : server.ComputerName;
    panel.ExecutionTime = panel.LastUpdate = Dash;

    TServerStatusFacts facts;
    facts.State = state;
    facts.ErrorFlags = bridge->ErrorFlags();
    facts.Connected = client.Connected();
    if (facts.Connected) {
        try {
            // The GetStatus round trip is timed in microseconds and shown in milliseconds: 1250 µs
            // gives "1.25 ms".
            const std::int64_t start = clock.CounterMicroseconds();
            client.GetStatus();
            panel.ExecutionTime =
                FormatMilliseconds(double(clock.CounterMicroseconds() - start) / 1000.0);
            // Copied only after GetStatus succeeded; on an exception ServerState stays 0 and
            // Connected turns false, so the status takes the failed branch.
            facts.ServerState = client.ServerState;
        } catch (const std::exception &) {
            // A server that cannot answer is shown like a lost one; the timer reconnects.
            facts.Connected = false;
        }
    }
    panel.Status = SourceServerStatus(facts);
    if (facts.Connected) {
        panel.Version = QStringLiteral("%1.%2.%3")
                            .arg(client.MajorVersion)
                            .arg(client.MinorVersion)
                            .arg(client.BuildNumber);
        panel.VendorInfo = client.VendorInfo;
        panel.ActiveSince = FormatFileTime(client.StartTime);
        panel.ServerTime = FormatFileTime(client.CurrentTime);
        // A zero callback time means no callback has arrived yet.
        panel.LastUpdate = lastCallbackTime != 0 ? FormatPanelDateTime(lastCallbackTime) : Dash;
        if (state == asRunning && panel.UpdateIntervalVisible)
            panel.UpdateInterval =
                QStringLiteral("%1 Sekunden (<a href=\"actEditOPCUpdateRate\">Ändern...</a>)")
                    .arg(QLocale().toString(bridge->Transmitters(0)->UpdateRate / 1000.0, 'f', 2));
        else
            panel.UpdateInterval = Dash;
    } else {
        // A server that is named but not connected keeps name, ID and computer, while the fields
        // it would report are greyed out.
        panel.Version = panel.VendorInfo = panel.ActiveSince = panel.ServerTime = NoConnection;
        panel.FieldColor = StatusColor::Grey;
        panel.UpdateInterval = Dash;
        panel.UpdateIntervalVisible = false;
    }
    return panel;
}

TDataBasePanel DescribeDataBase(const TADOBridge *bridge, TAcquisitionState state,
                                TDateTime nextForcedWrite, double lastWriteDuration, TDateTime now)
{
    TDataBasePanel panel;
    if (!bridge) {
        panel.Status = {QStringLiteral("'Keine Datenbank ausgewählt'"), StatusColor::Red};
        panel.ForcedWrite = panel.Connection = panel.ConnectedSince = panel.LastWrite =
            panel.ExecutionTime = Dash;
        return panel;
    }
    if (state == asRunning) {
        // TDateTime differences are in days; a forced write that is already due shows 0 rather
        // than a negative count. Example: 0.0005 days gives 43.2 s, shown as "43".
        const double seconds = std::max(0.0, (nextForcedWrite - now) * 86400.0);
        panel.ForcedWrite =
            QStringLiteral("%1 Sekunden (<a href=\"actEditDBForceWriteIntervall\">Ändern...</a>)")
                .arg(QLocale().toString(seconds, 'f', 0));
    } else {
        panel.ForcedWrite = Dash;
    }
    panel.Status = DataBaseStatus({state, bridge->ErrorFlags(), bridge->Connected});
    // The connection string is masked before display.
    panel.Connection = MaskConnectionString(bridge->DataBaseController().ConnectionString());
    panel.ConnectedSince =
        bridge->ConnectTime.Local > 0 ? FormatPanelDateTime(bridge->ConnectTime.Local) : Dash;
    panel.LastWrite =
        bridge->LastWriteTime.Local > 0 ? FormatPanelDateTime(bridge->LastWriteTime.Local) : Dash;
    // A negative duration means no write has been timed yet.
    panel.ExecutionTime = lastWriteDuration >= 0 ? FormatMilliseconds(lastWriteDuration) : Dash;
    return panel;
}

bool ShowsRunTimePage(const TTDWDocument &document)
{
    // A database bridge alone is enough; an acquisition bridge counts only when it names a server.
    return document.DataBaseBridge() || HasServer(document.OPCBridge());
}

// The order matches the indices of TCurrentValueRow::Texts, eleven titles for
// CurrentValueColumnCount.
QStringList CurrentValueColumnTitles()
{
    return {QStringLiteral("Signal"),       QStringLiteral("Beschreibung"),
            QStringLiteral("Lesestatus"),   QStringLiteral("Zeitstempel"),
            QStringLiteral("Wert"),         QStringLiteral("Einheit"),
            QStringLiteral("Signalstatus"), QStringLiteral("Schreibstatus"),
            QStringLiteral("Tabellenfeld"), QStringLiteral("Wertetabelle"),
            QStringLiteral("Statustabelle")};
}

namespace {

// Comparing first avoids a new allocation when a reused row already holds the same text.
void AssignIfDifferent(QString &text, QStringView value)
{
    if (text != value)
        text = value.toString();
}

// A double carries fifteen digits, far more than a person reads off a process value: it shows
// as many as a single-precision value does, the integer part always in full.
constexpr int ShownDigits = 7;
// With seven significant digits, 'g' would write 12345678 as an exponent, so from this magnitude
// on the value is printed with 'f' and no decimals; below it, 3.14159265 shows as "3.141593".
constexpr double ShownWithoutExponent = 1e7;

// Only doubles get this formatting; other variant types use their own text, and a conversion that
// throws shows the exception message in the cell.
QString FormatValue(const TVariant &value)
{
    if (value.IsNull())
        return QStringLiteral("(NULL)");
    try {
        if (value.Type() == VT_R8) {
            QLocale locale;
            locale.setNumberOptions(QLocale::OmitGroupSeparator);
            const double number = value.AsDouble();
            return std::abs(number) < ShownWithoutExponent
                       ? locale.toString(number, 'g', ShownDigits)
                       : locale.toString(number, 'f', 0);
        }
        return value.ToString();
    } catch (const Exception &e) {
        return e.Message();
    }
}

} // namespace

// Formats a deferred value once and clears the flag, so later draws return the stored text.
const QString &CurrentValueText(TCurrentValueRow &row)
{
    if (row.ValueTextPending) {
        row.Texts[4] = FormatValue(row.ShownValue);
        row.ValueTextPending = false;
    }
    return row.Texts[4];
}

int FillCurrentValueRows(const TDataCache &cache, std::vector<TCurrentValueRow> &rows,
                         bool deferValueTexts)
{
    static const QString question = QStringLiteral("?");
    static const QString ok = QStringLiteral("OK");
    static const QString crlf = QStringLiteral("\r\n");
    // Few distinct qualities occur; their texts are made once per refresh.
    std::array<QString, 256> qualityTexts;
    static const TDataCacheAttributeName valueTables(QStringLiteral("ValueTables")),
        descriptionName(QStringLiteral("Description")), opcState(QStringLiteral("OPCState")),
        valueUnit(QStringLiteral("ValueUnit"));
    // The cache stays locked for the whole pass, so item pointers and attribute references stay
    // valid while rows are filled.
    std::scoped_lock lock(cache);
    int count = 0;
    QString name;
    // Example: an entry with ValueTables "A\r\nB", A's fields "x\r\ny" and B's field "z" yields
    // three rows, A.x, A.y and B.z.
    for (int i = 0; i < cache.Count(); ++i) {
        const TDataCacheItem &item = *cache.Items(i);
        const QString *tables = Attribute(item, valueTables);
        // Entries without ValueTables are written to no table and get no row.
        if (!tables)
            continue;
        // Texts shared by every row of the entry.
        const QString &description = AttributeOr(item, descriptionName, question);
        const QString &readState = AttributeOr(item, opcState, question);
        const QString &unit = AttributeOr(item, valueUnit, question);
        const bool readOk = readState == ok;
        // The entry's first row from the last refresh may still hold the formatted value.
        const TCurrentValueRow *previous =
            count < int(rows.size()) && rows[std::size_t(count)].Item == &item
                ? &rows[std::size_t(count)]
                : nullptr;
        QString time, value, signalState;
        // time and value are copied out of the previous row here because the column loop below
        // overwrites that same row.
        if (previous && previous->ShownTimeStamp == item.TimeStamp())
            time = previous->Texts[3];
        else
            time = TimeOfDayText(item.TimeStamp().Local);
        bool valuePending = false;
        // The type is compared too, since equal values of different variant types can format
        // differently.
        if (previous && previous->ShownValue == item.Value() &&
            previous->ShownValue.Type() == item.Value().Type()) {
            value = previous->Texts[4];
            // A value still pending from the last refresh stays pending instead of being formatted
            // now.
            valuePending = previous->ValueTextPending;
        } else if (deferValueTexts) {
            valuePending = true;
        } else {
            value = FormatValue(item.Value());
        }
        const quint16 quality = item.Quality();
        QString &qualityText = qualityTexts[quality & 0xFF];
        if (qualityText.isNull()) {
            qualityText = OPCQualityText(quality);
            // When any of the bits 0x3C are set, the sub-status text is appended in brackets.
            if (quality & 0x3C)
                qualityText += QStringLiteral(" (") + OPCSubStatusText(quality) + u')';
        }
        signalState = qualityText;

        // name is one buffer reused for every attribute lookup of the pass.
        for (const QStringView table : QStringView(*tables).split(crlf, Qt::SkipEmptyParts)) {
            name.clear();
            name.append(table).append(QLatin1String(".TargetTableFields"));
            const QString *columns = Attribute(item, name);
            // A table without TargetTableFields ends the table loop, so tables after it in the
            // list get no rows.
            if (!columns)
                break;
            name.clear();
            name.append(table).append(QLatin1String(".StatusTable"));
            const QString &statusTable = AttributeOr(item, name, question);
            for (const QStringView column : QStringView(*columns).split(crlf, Qt::SkipEmptyParts)) {
                // rows only grows; entries beyond the returned count keep stale contents.
                if (count == int(rows.size()))
                    rows.emplace_back();
                TCurrentValueRow &row = rows[std::size_t(count++)];
                name.clear();
                name.append(table).append(u'.').append(column).append(QLatin1String(".DBState"));
                const QString *writeState = Attribute(item, name);
                row.Item = &item;
                auto &texts = row.Texts;
                texts[0] = item.ID();
                texts[1] = description;
                texts[2] = readState;
                texts[3] = time;
                texts[4] = value;
                texts[5] = unit;
                texts[6] = signalState;
                // A column with no DBState attribute shows "?".
                texts[7] = writeState ? *writeState : question;
                AssignIfDifferent(texts[8], column);
                AssignIfDifferent(texts[9], table);
                texts[10] = statusTable;
                // Red when the read state is not "OK" or a present write state is not "OK"; a
                // missing write state alone does not mark the row.
                row.Alert = !readOk || (writeState && *writeState != ok);
                row.ShownValue = item.Value();
                row.ShownTimeStamp = item.TimeStamp();
                // With a deferred value texts[4] is left empty here; CurrentValueText fills it
                // from ShownValue when the row is drawn.
                row.ValueTextPending = valuePending;
            }
        }
    }
    return count;
}

TEventImage EventImageOf(TEventType type)
{
    // The silent kinds share the images of their normal kinds; any other type gets none.
    switch (type) {
    case etError:
    case etSilentError: return TEventImage::Error;
    case etWarning:
    case etSilentWarning: return TEventImage::Warning;
    case etInformation: return TEventImage::Information;
    case etDebug: return TEventImage::Debug;
    default: return TEventImage::None;
    }
}

QString EventImageName(TEventImage image)
{
    switch (image) {
    case TEventImage::Error: return QStringLiteral("Fehler");
    case TEventImage::Warning: return QStringLiteral("Warnung");
    case TEventImage::Information: return QStringLiteral("Information");
    case TEventImage::Debug: return QStringLiteral("Debug");
    case TEventImage::None: break;
    }
    return QString();
}

QString EventTimeText(TDateTime timeStamp)
{
    return DateTimeToQDateTime(timeStamp).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz"));
}

// Example: a sender at 0x1A2B on the UI thread gives "Name at $00001A2B"; from another thread the
// low 16 bits of its ID follow in "[Thread $....]". Only the low 32 bits of the address are shown,
// in upper-case hex.
QString EventSenderText(const TEventLogEntry &entry, quint32 uiThreadID)
{
    const QString address = QStringLiteral("%1")
                                .arg(quintptr(entry.Sender) & 0xFFFFFFFFu, 8, 16, QLatin1Char('0'))
                                .toUpper();
    if (entry.ThreadID == uiThreadID)
        return entry.Sender ? entry.SenderName + QStringLiteral(" at $") + address
                            : entry.SenderName;
    return QStringLiteral("%1 at $%2 [Thread $%3]")
        .arg(entry.SenderName, address,
             QStringLiteral("%1").arg(entry.ThreadID & 0xFFFFu, 4, 16, QLatin1Char('0')).toUpper());
}

// Gives "time Fehler: message [sender]", or "time: message [sender]" when there is no image.
QString EventRowText(const QString &time, TEventImage image, const QString &message,
                     const QString &sender)
{
    QString text = time;
    if (image != TEventImage::None)
        text += u' ' + EventImageName(image);
    return text + QStringLiteral(": ") + message + QStringLiteral(" [") + sender + u']';
}

QString WindowCaption(const TConfiguration *settings, const QString &serverStatus,
                      const QString &dataBaseStatus)
{
    // Without settings or with the user caption switched off, the fixed caption is used.
    if (!settings || !settings->UseUserDefinedWindowCaption)
        return QStringLiteral("Tidewell");
    // An empty status means that side is not configured; any other text than "OK" selects the
    // error caption.
    for (const QString &status : {serverStatus, dataBaseStatus})
        if (!status.isEmpty() && status != QLatin1String("OK"))
            return settings->UserDefinedWindowErrorCaption;
    return settings->UserDefinedWindowCaption;
}

// Image 0 for a file alone, 1 for a configuration database alone, 2 for both; neither gives an
// empty text and image -1.
TStatusBarDocument DescribeStatusBarDocument(const TTDWDocument &document)
{
    QString source;
    // The data source is read only when the document links a configuration database with a
    // non-empty connection string.
    if (document.ConfigDBLink != 0 && !document.ConfigDB.ConnectionString.isEmpty())
        source = ExtractConnectionParameter(QStringLiteral("Data Source"),
                                            document.ConfigDB.ConnectionString);
    if (!document.FileName().isEmpty()) {
        QString text = QFileInfo(document.FileName()).fileName();
        if (document.ConfigDBLink != 0)
            return {text + QStringLiteral(" -> ") + source, 2};
        return {text, 0};
    }
    if (document.ConfigDBLink != 0)
        return {source, 1};
    return {};
}

QString HelpTopicOfContext(int context)
{
    static const char *const topics[] = {"firststeps.htm",
                                         "settingupthebridge.htm",
                                         "generaloptions.htm",
                                         "defaultvalues.htm",
                                         "eventlog.htm",
                                         "themainwindow.htm",
                                         "selectingtheopcsourceserver.htm",
                                         "usingaconfigurationdatabase.htm"};
    // Contexts 2 to 9 map to table entries 0 to 7: context 5 gives "defaultvalues.htm". Anything
    // outside that range returns an empty string.
    if (context < 2 || context > 9)
        return QString();
    return QString::fromLatin1(topics[context - 2]);
}
