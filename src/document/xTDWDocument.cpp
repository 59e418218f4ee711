/*
 * Reads and writes a document's configuration as INI-style text and holds the two bridges built
 * from it. LoadFromFile either parses the [RemoteOPCServer]/[OPCTransmitterN] and
 * [ADOConnection]/[ADOTransmitterN ...] sections into an OPC client bridge and an ADO bridge, or,
 * when [ConfigDataBase] exists, builds both from a configuration database and then rewrites the
 * file. SaveToText writes the same sections back in the layout the readers parse, with user names
 * and passwords encrypted. One name pool per load lets equal aliases and column names share one
 * string. Changes to the bridges, the file name or the modified flag end in Changed, which calls
 * the OnChanged hook.
 */
#include "document/xTDWDocument.h"

#include "acquisition/xOPCClientBridge.h"
#include "database/xADOBridge.h"
#include "document/IniFile.h"
#include "document/NamePool.h"
#include "eventlog/xEventLog.h"
#include "platform/com/Guid.h"
#include "platform/crypto/CredentialCipher.h"
#include "platform/system/Convert.h"
#include "platform/system/ExceptionText.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

namespace {

// Lines of the saved text are joined with CR LF.
const QString CrLf = QStringLiteral("\r\n");
const QChar Tab = QLatin1Char('\t');

const QString SecVersionInfo = QStringLiteral("VersionInfo");
const QString SecConfigDataBase = QStringLiteral("ConfigDataBase");
const QString SecRemoteOPCServer = QStringLiteral("RemoteOPCServer");
const QString SecADOConnection = QStringLiteral("ADOConnection");
const QString KeyConnectionString = QStringLiteral("ConnectionString");
const QString KeyUserName = QStringLiteral("UserName");
const QString KeyPassword = QStringLiteral("Password");
const QString KeyTransmitterCount = QStringLiteral("TransmitterCount");
const QString ParamUserID = QStringLiteral("User ID");
const QString ParamPassword = QStringLiteral("Password");

// Written after the [ConfigDataBase] section. LoadFromFile skips the rest of a file that has that
// section, so the lines after this one only record what the database produced.
const QString ConfigDBSeparator =
    QStringLiteral("//----------------------- The next lines will be ignored if the section "
                   "[ConfigDataBase] exists -----------------------//");

[[noreturn]] void Raise(const QString &message)
{
    throw Exception(message);
}

// All section readers skip blank lines and lines that start with "//" after leading whitespace.
bool IsIgnoredLine(const QString &line)
{
    const QString trimmed = line.trimmed();
    return trimmed.isEmpty() || trimmed.startsWith(QLatin1String("//"));
}

// Item, rule and column values keep their TAB fields: only blanks around the value go.
QString TrimBlanks(const QString &text)
{
    // Example: "DATA\tA\t  " becomes "DATA\tA\t", so split still yields an empty third field and
    // the field gets an empty substitute value; trimmed() would also have removed the TAB.
    qsizetype begin = 0, end = text.size();
    while (begin < end && text[begin] == QLatin1Char(' '))
        ++begin;
    while (end > begin && text[end - 1] == QLatin1Char(' '))
        --end;
    return text.mid(begin, end - begin);
}

void SplitEntry(const QString &line, QString &key, QString &value)
{
    // Only the first "=" splits, so values may contain "=". A line without "=" yields an empty
    // key, which every caller rejects.
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    key = equals < 0 ? QString() : line.left(equals).trimmed();
    value = equals < 0 ? QString() : TrimBlanks(line.mid(equals + 1));
}

std::int32_t ReadInteger(const TIniFile &ini, const QString &section, const QString &key,
                         std::int32_t defaultValue)
{
    // A missing or empty entry gives the default; any other text goes through StrToInt, whose
    // conversion error propagates.
    const QString text = ini.ReadString(section, key);
    return text.isEmpty() ? defaultValue : StrToInt(text);
}

QString DecryptedOr(const TIniFile &ini, const QString &section, const QString &key,
                    const QString &fallback)
{
    // An empty stored value keeps the fallback taken from the connection string; a non-empty one
    // is decrypted and replaces it.
    const QString stored = ini.ReadString(section, key);
    return stored.isEmpty() ? fallback : DecryptCredential(stored);
}

// Moves "User ID" and "Password" out of a connection string.
void ExtractCredentials(QString &connectionString, QString &user, QString &password)
{
    // Each part is read first and then deleted, so the string left behind carries neither.
    if (ContainsConnectionParameter(ParamUserID, connectionString)) {
        user = ExtractConnectionParameter(ParamUserID, connectionString);
        DeleteConnectionParameter(ParamUserID, connectionString);
    }
    if (ContainsConnectionParameter(ParamPassword, connectionString)) {
        password = ExtractConnectionParameter(ParamPassword, connectionString);
        DeleteConnectionParameter(ParamPassword, connectionString);
    }
}

// The numbers n of the sections "<prefix><n>" up to count, in ascending order. Looking only at
// sections that exist keeps a huge count in a broken file from looping for hours.
std::vector<int> NumberedSections(const TIniFile &ini, const QString &prefix, int count)
{
    std::vector<int> numbers;
    // The number has at most ten digits and no leading zero, so "OPCTransmitter01" is ignored; the
    // prefix is matched without regard to case. Example: sections OPCTransmitter1, OPCTransmitter3
    // and opctransmitter12 with a count of 5 give [1, 3].
    const QRegularExpression pattern(QStringLiteral("^%1([1-9][0-9]{0,9})$").arg(prefix),
                                     QRegularExpression::CaseInsensitiveOption);
    for (const QString &name : ini.SectionNames()) {
        const auto match = pattern.match(name);
        bool ok = false;
        // toLongLong holds every ten-digit number, so n is compared with count before it is
        // narrowed to int.
        const qlonglong n = match.hasMatch() ? match.captured(1).toLongLong(&ok) : 0;
        if (ok && n <= count)
            numbers.push_back(int(n));
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// Builds the OPC client bridge from [RemoteOPCServer] and the numbered OPCTransmitter sections; a
// GUID entry that does not parse raises.
std::unique_ptr<TOPCClientBridge> ReadAcquisitionPart(const TIniFile &ini, TDataCache *dataCache,
                                                      TNamePool &names)
{
    TRemoteServerInfo info;
    info.ComputerName = ini.ReadString(SecRemoteOPCServer, QStringLiteral("ComputerName"));
    const QString guidText = ini.ReadString(SecRemoteOPCServer, QStringLiteral("GUID"));
    // Without a GUID entry, info.GUID keeps its default value.
    if (!guidText.isEmpty()) {
        const auto guid = StringToGUID(guidText);
        if (!guid)
            Raise(QStringLiteral("'%1' ist keine gültige GUID.").arg(guidText));
        info.GUID = *guid;
    }
    info.ID = ini.ReadString(SecRemoteOPCServer, QStringLiteral("ID"));
    info.Name = ini.ReadString(SecRemoteOPCServer, QStringLiteral("Name"));
    auto bridge = std::make_unique<TOPCClientBridge>(info, dataCache);

    // TransmitterCount only caps the section numbers, and gaps between them are allowed.
    const int count = ReadInteger(ini, SecRemoteOPCServer, KeyTransmitterCount, 0);
    for (int n : NumberedSections(ini, QStringLiteral("OPCTransmitter"), count)) {
        const QStringList &lines = ini.ReadSectionLines(QStringLiteral("OPCTransmitter%1").arg(n));
        // A section with only blank or comment lines creates no transmitter. Writing the document
        // then numbers the remaining sections 1, 2, … by position, while the group names keep the
        // numbers read here.
        if (std::all_of(lines.cbegin(), lines.cend(), IsIgnoredLine))
            continue;
        TOPCClientTransmitter *transmitter =
            TOPCClientTransmitter::Create(bridge.get(), QStringLiteral("CallbackGroup%1").arg(n));
        // 1000 unless an UpdateRate line in the section sets it. That key is compared
        // case-sensitively and is never taken as an item alias.
        transmitter->UpdateRate = 1000;
        for (const QString &line : lines) {
            if (IsIgnoredLine(line))
                continue;
            QString key, value;
            SplitEntry(line, key, value);
            if (key.isEmpty())
                Raise(QStringLiteral("Fehler in \"%1\": Alias erwartet").arg(line));
            if (key == QLatin1String("UpdateRate")) {
                try {
                    transmitter->UpdateRate = DWORD(StrToInt(value));
                } catch (const EConvertError &e) {
                    Raise(QStringLiteral("Fehler in \"%1\": Ungültiger Wert für UpdateRate (%2)")
                              .arg(line, e.Message()));
                }
                continue;
            }
            // The path is everything before the first TAB, the ID is the second TAB field, and
            // further fields are ignored. Example: "T1=Dev.A\tX\tjunk" gives path "Dev.A" and ID
            // "X".
            const qsizetype firstTab = value.indexOf(Tab);
            const QString path = firstTab < 0 ? value : value.left(firstTab);
            const QString rest = firstTab < 0 ? QString() : value.mid(firstTab + 1);
            const QString itemID = rest.section(Tab, 0, 0);
            if (path.trimmed().isEmpty() && itemID.trimmed().isEmpty())
                Raise(
                    QStringLiteral("Fehler in \"%1\": Pfad oder ID muss angegeben sein").arg(line));
            // Path and ID are trimmed before interning; SplitEntry already trimmed the alias.
            TOPCBridgedItem::Create(transmitter, names.Intern(path.trimmed()),
                                    names.Intern(itemID.trimmed()), names.Intern(key));
        }
    }
    return bridge;
}

void ReadRules(const TIniFile &ini, const QString &section, TADOTableTransmitter &transmitter)
{
    // Each line is "Rule<anything>=AND<TAB>XOR<TAB>substitute"; fields that are missing read as
    // empty strings through QStringList::value.
    for (const QString &line : ini.ReadSectionLines(section)) {
        if (IsIgnoredLine(line))
            continue;
        QString key, value;
        SplitEntry(line, key, value);
        if (key.left(4).compare(QLatin1String("Rule"), Qt::CaseInsensitive) != 0)
            Raise(QStringLiteral("Ungültiger Schlüssel %1 in Zeile %2 in Section [%3]")
                      .arg(key, line, section));
        try {
            const QStringList fields = value.split(Tab);
            // Only the low byte is kept: a mask of 0x1C0 becomes 0xC0.
            const quint8 andMask = quint8(StrToInt(fields.value(0)) & 0xFF);
            const quint8 xorMask = quint8(StrToInt(fields.value(1)) & 0xFF);
            transmitter.QualityTranslation().AddRule(andMask, xorMask,
                                                     TVariant::FromString(fields.value(2)));
        } catch (const Exception &e) {
            // Errors from conversion and from AddRule are reported with the offending line and the
            // section.
            Raise(QStringLiteral("Fehler in Zeile %1 in Section [%2]: %3")
                      .arg(line, section, e.Message()));
        }
    }
}

// Parses one "<Fieldname>=<kind><TAB>…" line of a Fields section and adds the matching field to
// the transmitter.
void ReadField(const QString &line, TADOTableTransmitter &transmitter, TNamePool &names)
{
    QString name, value;
    SplitEntry(line, name, value);
    if (name.isEmpty())
        Raise(QStringLiteral("Feldname erwartet"));
    const QStringList fields = value.split(Tab);
    const QString kind = fields.value(0).trimmed();
    // Everything after the first TAB. Only KEY uses it, so a key value may contain TABs:
    // "Id=KEY\ta\tb" stores "a\tb".
    const QString rest = value.section(Tab, 1);
    TADOTableField *field = nullptr;
    if (kind.compare(QLatin1String("DATA"), Qt::CaseInsensitive) == 0) {
        auto *linked = transmitter.AddField<TLinkedADOTableField>();
        linked->Alias = names.Intern(fields.value(1));
        // A third field, even an empty one, switches the substitute on; FieldLine writes the
        // substitute back only in that case.
        if (fields.size() > 2) {
            linked->UseSubstituteValue = true;
            linked->SubstituteValue = TVariant::FromString(fields.value(2));
        }
        field = linked;
    } else if (kind.compare(QLatin1String("XTIME"), Qt::CaseInsensitive) == 0) {
        auto *time = transmitter.AddField<TTransmitTimeADOTableField>();
        time->TimeFormat = fields.value(1);
        // Any third field other than "UTC" (ignoring case and surrounding whitespace) leaves UTC
        // off.
        time->UTC =
            fields.value(2).trimmed().compare(QLatin1String("UTC"), Qt::CaseInsensitive) == 0;
        field = time;
    } else if (kind.compare(QLatin1String("CONST"), Qt::CaseInsensitive) == 0) {
        field = transmitter.AddField<TConstantADOTableField>();
        field->Value = TVariant::FromString(fields.value(1));
    } else if (kind.compare(QLatin1String("KEY"), Qt::CaseInsensitive) == 0) {
        field = transmitter.AddField<TKeyADOTableField>();
        field->Value = TVariant::FromString(rest);
    } else {
        // Raised before any field is added, so this line leaves the transmitter unchanged.
        Raise(QStringLiteral("Ungültiger Feldtyp %1").arg(kind));
    }
    // The name is set after the branch for every kind; interning lets equal column names across
    // tables share one string.
    field->Name = names.Intern(name);
}

// Builds the ADO bridge from [ADOConnection] and, for each transmitter n, its Config,
// QualityTranslation and Fields sections.
std::unique_ptr<TADOBridge> ReadDatabasePart(const TIniFile &ini, TDataCache *dataCache,
                                             TNamePool &names)
{
    QString connectionString = ini.ReadString(SecADOConnection, KeyConnectionString);
    if (connectionString.isEmpty())
        Raise(QStringLiteral("Kein Connection-String angegeben in Section [ADOConnection]"));
    QString user, password;
    // Credentials inside the connection string are moved out first, so the bridge receives the
    // string without them; non-empty UserName and Password entries then override them.
    ExtractCredentials(connectionString, user, password);
    user = DecryptedOr(ini, SecADOConnection, KeyUserName, user);
    password = DecryptedOr(ini, SecADOConnection, KeyPassword, password);
    auto bridge = std::make_unique<TADOBridge>(connectionString, user, password, dataCache);
    // 15000 when the entry is missing.
    bridge->ForcedWriteInterval = std::uint32_t(
        ReadInteger(ini, SecADOConnection, QStringLiteral("ForcedWriteInterval"), 15000));

    const int count = ReadInteger(ini, SecADOConnection, KeyTransmitterCount, 0);
    // Unlike the OPC sections, every number from 1 to TransmitterCount needs a Config section with
    // a Table entry, or loading raises.
    for (int n = 1; n <= count; ++n) {
        const QString config = QStringLiteral("ADOTransmitter%1 Config").arg(n);
        const QString table = ini.ReadString(config, QStringLiteral("Table"));
        if (table.isEmpty())
            Raise(QStringLiteral("Kein Tabellenname angegeben in Section [%1]").arg(config));
        TADOTableTransmitter *transmitter = bridge->AddTableTransmitter();
        transmitter->TableName = table;
        transmitter->StatusTableName = ini.ReadString(config, QStringLiteral("StatusTable"));
        // Only the low byte counts, so 257 becomes 1. Values above tt_None raise, and the mask
        // rules out negative values.
        const int type = ReadInteger(ini, config, QStringLiteral("TableType"), 0) & 0xFF;
        if (type > tt_None)
            Raise(
                QStringLiteral("Ungültiger Tabellentyp %1 in Section [%2]").arg(type).arg(config));
        transmitter->SetTableType(TTableType(type));

        ReadRules(ini, QStringLiteral("ADOTransmitter%1 QualityTranslation").arg(n), *transmitter);

        const QString fieldsSection = QStringLiteral("ADOTransmitter%1 Fields").arg(n);
        for (const QString &line : ini.ReadSectionLines(fieldsSection)) {
            if (IsIgnoredLine(line))
                continue;
            try {
                // An error in a field line is rewrapped with the line and the section; the first
                // bad line stops the load.
                ReadField(line, *transmitter, names);
            } catch (const Exception &e) {
                Raise(QStringLiteral("Fehler in Zeile %1 in Section [%2]: %3")
                          .arg(line, fieldsSection, e.Message()));
            }
        }
    }
    return bridge;
}

// Writes the server info and then one section per transmitter in bridge order, numbered from 1.
// The items keep the Alias=Path<TAB>ID layout that ReadAcquisitionPart parses.
void WriteAcquisitionPart(QStringList &out, const TOPCClientBridge &bridge)
{
    const TRemoteServerInfo &info = bridge.OPCDAClient().ServerInfo;
    out << QStringLiteral("[RemoteOPCServer]")
        << QStringLiteral("ComputerName=") + info.ComputerName
        << QStringLiteral("GUID=") + GUIDToString(info.GUID) << QStringLiteral("ID=") + info.ID
        << QStringLiteral("Name=") + info.Name
        << QStringLiteral("TransmitterCount=%1").arg(bridge.TransmitterCount());
    for (int n = 1; n <= bridge.TransmitterCount(); ++n) {
        const TOPCClientTransmitter &transmitter = *bridge.Transmitters(n - 1);
        out << QString() << QStringLiteral("[OPCTransmitter%1]").arg(n)
            << QStringLiteral("UpdateRate=%1").arg(transmitter.UpdateRate)
            << QStringLiteral("//Item-Format: Alias=Path<TAB>ID");
        for (int i = 0; i < transmitter.ItemCount(); ++i) {
            const TOPCBridgedItem &item = *transmitter.Items(i);
            out << item.Alias + QLatin1Char('=') + item.Path + Tab + item.ItemID;
        }
    }
    out << QString();
}

QString HexByte(quint8 value)
{
    // Two uppercase hex digits: 12 becomes "0C"; the caller writes "$" before it.
    return QString::number(value, 16).toUpper().rightJustified(2, QLatin1Char('0'));
}

QString FieldLine(const TADOTableField &field)
{
    QString value;
    // The dynamic_casts decide the kind in this order. Any field that is none of the three, a
    // constant field included, is written as CONST.
    if (auto *linked = dynamic_cast<const TLinkedADOTableField *>(&field)) {
        value = QStringLiteral("DATA") + Tab + linked->Alias;
        if (linked->UseSubstituteValue)
            value += Tab + linked->SubstituteValue.ToString();
    } else if (auto *time = dynamic_cast<const TTransmitTimeADOTableField *>(&field)) {
        value = QStringLiteral("XTIME") + Tab + time->TimeFormat;
        if (time->UTC)
            value += Tab + QStringLiteral("UTC");
    } else if (dynamic_cast<const TKeyADOTableField *>(&field)) {
        // KEY values follow a single TAB and are read back as everything after the first TAB, so
        // TABs inside the value survive.
        value = QStringLiteral("KEY") + Tab + field.Value.ToString();
    } else {
        value = QStringLiteral("CONST") + Tab + field.Value.ToString();
    }
    return field.Name + QLatin1Char('=') + value;
}

void WriteDatabasePart(QStringList &out, const TADOBridge &bridge)
{
    // User and password come encrypted from the controller, which keeps them apart from the
    // connection string.
    const TDataBaseController &controller = bridge.DataBaseController();
    out << QStringLiteral("[ADOConnection]")
        << QStringLiteral("ConnectionString=") + controller.ConnectionString()
        << QStringLiteral("UserName=") + EncryptCredential(controller.UserID())
        << QStringLiteral("Password=") + EncryptCredential(controller.Password())
        << QStringLiteral("ForcedWriteInterval=%1").arg(bridge.ForcedWriteInterval)
        << QStringLiteral("TransmitterCount=%1").arg(bridge.TransmitterCount());
    for (int n = 1; n <= bridge.TransmitterCount(); ++n) {
        const auto *transmitter =
            dynamic_cast<const TADOTableTransmitter *>(bridge.Transmitters(n - 1));
        out << QString() << QStringLiteral("[ADOTransmitter%1 Config]").arg(n);
        // A transmitter of another kind gets only its Config header.
        if (!transmitter)
            continue;
        out << QStringLiteral("Table=") + transmitter->TableName
            << QStringLiteral("StatusTable=") + transmitter->StatusTableName
            << QStringLiteral("TableType=%1").arg(int(transmitter->TableType())) << QString();
        const TOPCQualityTranslationTable &rules = transmitter->QualityTranslation();
        // Rule and field sections are written only when they are not empty; rules are numbered
        // from Rule1 in table order.
        if (rules.Count() > 0) {
            out << QStringLiteral("[ADOTransmitter%1 QualityTranslation]").arg(n)
                << QStringLiteral(
                       "//Format: Rule<#>=$<ANDMask><TAB>$<XORMask><TAB><Substitue Value>");
            for (int k = 0; k < rules.Count(); ++k) {
                const TOPCQualityTranslationItem &rule = *rules.Items(k);
                out << QStringLiteral("Rule%1=$%2\t$%3\t%4")
                           .arg(k + 1)
                           .arg(HexByte(rule.ANDMask), HexByte(rule.XORMask),
                                rule.SubstituteValue.ToString());
            }
            out << QString();
        }
        if (transmitter->FieldCount() > 0) {
            out << QStringLiteral("[ADOTransmitter%1 Fields]").arg(n)
                << QStringLiteral("//Format for data values: "
                                  "<Fieldname>=DATA<TAB><Alias><TAB><Substitute Value>")
                << QStringLiteral("//Format for transmission timestamp values: "
                                  "<Fieldname>=XTIME<TAB><Format><TAB>[UTC]")
                << QStringLiteral("//Format for constant values: <Fieldname>=CONST<TAB><Value>");
            for (int i = 0; i < transmitter->FieldCount(); ++i)
                out << FieldLine(*transmitter->Fields(i));
            out << QString();
        }
    }
}

} // namespace

// Default table names; ReadConfigDataBaseSection replaces each one for which the file has a
// non-empty entry.
TWinTSConfigDBInfo DefaultWinTSConfigDBInfo()
{
    TWinTSConfigDBInfo info;
    info.ParameterTable = QStringLiteral("Tab Viper#Parameter");
    info.IODataTable = QStringLiteral("Tab Viper#IO_Data2VM600");
    info.KKSLookupTable = QStringLiteral("Tab KKS");
    info.DBAPointTable = QStringLiteral("Tab Viper#DBA_POINT");
    return info;
}

TTDWDocument::TTDWDocument()
{
    // Clear leaves the new document untitled and unmodified; there are no bridges yet, so
    // CloseDocument logs nothing.
    Clear();
}

TTDWDocument::~TTDWDocument()
{
    // Going away is no change to follow; whoever set the hook may be gone already.
    OnChanged = nullptr;
    try {
        Clear();
    } catch (...) {
        // a destructor must not throw; Clear logs what it can
    }
}

void TTDWDocument::CloseDocument()
{
    // Each bridge is disconnected in its own try, so a failing OPC disconnect is logged and the
    // database bridge is still disconnected; no error leaves this method.
    if (m_OPCBridge) {
        try {
            m_OPCBridge->Disconnect();
        } catch (...) {
            EventLogger().Log(etError, 1, this, CurrentExceptionText());
        }
    }
    if (m_DataBaseBridge) {
        try {
            m_DataBaseBridge->Disconnect();
        } catch (...) {
            EventLogger().Log(etError, 1, this, CurrentExceptionText());
        }
    }
    // An empty document (a new one, one being loaded or cleared) was never open.
    if (m_OPCBridge || m_DataBaseBridge)
        EventLogger().Log(etInformation, 5, nullptr,
                          QStringLiteral("Das Dokument wurde geschlossen"));
    // Closing drops the link to the configuration database; LoadFromFile sets it again after
    // loading from one.
    ConfigDBLink = 0;
}

void TTDWDocument::Clear()
{
    // Closes first, so both bridges are disconnected before they are destroyed; an error while
    // destroying one is logged and the other is still reset.
    CloseDocument();
    try {
        m_OPCBridge.reset();
    } catch (...) {
        EventLogger().Log(etError, 1, this, CurrentExceptionText());
    }
    try {
        m_DataBaseBridge.reset();
    } catch (...) {
        EventLogger().Log(etError, 1, this, CurrentExceptionText());
    }
    m_FileName.clear();
    m_IsUntitled = true;
    m_Modified = false;
    // A listener then sees the empty, untitled document.
    Changed();
}

void TTDWDocument::Changed()
{
    if (OnChanged)
        OnChanged();
}

// Marks the document modified; LoadFromFile clears the flag again once loading is finished.
void TTDWDocument::SetOPCBridge(std::unique_ptr<TOPCClientBridge> bridge)
{
    m_OPCBridge = std::move(bridge);
    m_Modified = true;
    Changed();
}

void TTDWDocument::SetDataBaseBridge(std::unique_ptr<TADOBridge> bridge)
{
    m_DataBaseBridge = std::move(bridge);
    m_Modified = true;
    // The new controller gets the document's folder at once, so relative SQLite file names resolve
    // against it from its next Open on.
    ApplyBaseFolder();
    Changed();
}

void TTDWDocument::ApplyBaseFolder()
{
    // Without a file name the controller keeps the folder it has, empty meaning the current
    // folder.
    if (m_DataBaseBridge && !m_FileName.isEmpty())
        m_DataBaseBridge->DataBaseController().SetBaseFolder(QFileInfo(m_FileName).absolutePath());
}

void TTDWDocument::SetModified(bool modified)
{
    m_Modified = modified;
    // ConfigDBLink 1 (loaded from a configuration database and unchanged since) becomes 2 on the
    // first modification. 0 and 2 stay as they are, and clearing the flag never returns to 1.
    if (modified && ConfigDBLink == 1)
        ConfigDBLink = 2;
    Changed();
}

void TTDWDocument::LoadFromFile(const QString &path, TDataCache *dataCache)
{
    if (!QFileInfo(path).isFile())
        Raise(QStringLiteral("Datei nicht gefunden."));
    const TIniFile ini = TIniFile::FromFile(path);

    // A missing FileVersion reads as 0 and is accepted.
    const int version = ReadInteger(ini, SecVersionInfo, QStringLiteral("FileVersion"), 0);
    // Versions above ours come from a newer writer whose additions we would silently drop.
    if (version < 0 || version > FileVersion)
        Raise(QStringLiteral("Beim Öffnen der Datei \"%1\" ist ein Fehler aufgetreten.\r\n"
                             "Die Dateiversion ist nicht kompatibel.")
                  .arg(QFileInfo(path).fileName()));

    const bool fromConfigDB = ini.SectionExists(SecConfigDataBase);
    if (fromConfigDB) {
        EventLogger().Log(
            etInformation, 3, this,
            QStringLiteral(
                "In der Datei wurden Angaben zu einer Konfigurationsdatenbank gefunden. "
                "Es wird versucht die Konfiguration aus der Datenbank zu laden. Der Rest "
                "der Datei wird ignoriert."));
        // DataBaseFormat defaults to WIN_TS when the entry is missing.
        const QString format = ini.ReadString(SecConfigDataBase, QStringLiteral("DataBaseFormat"),
                                              QStringLiteral("WIN_TS"));
        // Loading nothing and then rewriting the file would replace it with an empty configuration.
        if (format != QLatin1String("WIN_TS"))
            Raise(QStringLiteral("Das Format \"%1\" der Konfigurationsdatenbank wird nicht "
                                 "unterstützt. Die Datei wurde nicht verändert.")
                      .arg(format));
        ReadConfigDataBaseSection(ini, dataCache);
        // Set only after a successful load, since a failed one raises before this line.
        ConfigDBLink = 1;
    } else {
        // Both parts are read completely before either bridge is set, so an error in the database
        // part leaves the document's bridges untouched.
        TNamePool names;
        auto opcBridge = ReadAcquisitionPart(ini, dataCache, names);
        auto dbBridge = ReadDatabasePart(ini, dataCache, names);
        SetOPCBridge(std::move(opcBridge));
        SetDataBaseBridge(std::move(dbBridge));
        ConfigDBLink = 0;
    }
    // The file name is set only now, after SetDataBaseBridge applied the previous name's folder;
    // ApplyBaseFolder below corrects it. m_Modified is cleared because setting the bridges had set
    // it.
    m_FileName = path;
    m_Modified = false;
    m_IsUntitled = false;
    ApplyBaseFolder();
    Changed();
    // A file with [ConfigDataBase] is rewritten at once: the section is kept, and the freshly
    // loaded configuration follows the separator. A failure before this point leaves the file as
    // it was.
    if (fromConfigDB)
        SaveToFile(path);
}

void TTDWDocument::ReadConfigDataBaseSection(const TIniFile &ini, TDataCache *dataCache)
{
    // A missing FormatVersion counts as "10", the only version accepted.
    const QString version =
        ini.ReadString(SecConfigDataBase, QStringLiteral("FormatVersion"), QStringLiteral("10"));
    if (version != QLatin1String("10"))
        Raise(
            QStringLiteral("Die Version \"%1\" des Formats der Konfigurationsdatenbank wird nicht "
                           "unterstützt. Die Datei wurde nicht verändert.")
                .arg(version));
    TWinTSConfigDBInfo info = DefaultWinTSConfigDBInfo();
    info.ConnectionString = ini.ReadString(SecConfigDataBase, KeyConnectionString);
    if (info.ConnectionString.isEmpty())
        Raise(QStringLiteral("Fehler in Section [%1]. Der Wert \"%2\" ist nicht vorhanden.")
                  .arg(SecConfigDataBase, KeyConnectionString));
    // Same order as for [ADOConnection]: credentials in the connection string are moved out, then
    // non-empty encrypted entries override them.
    ExtractCredentials(info.ConnectionString, info.UserName, info.Password);
    info.UserName = DecryptedOr(ini, SecConfigDataBase, KeyUserName, info.UserName);
    info.Password = DecryptedOr(ini, SecConfigDataBase, KeyPassword, info.Password);
    // An empty or missing entry keeps the default table name.
    const auto table = [&](const QString &key, QString &name) {
        const QString value = ini.ReadString(SecConfigDataBase, key);
        if (!value.isEmpty())
            name = value;
    };
    table(QStringLiteral("ParameterTable"), info.ParameterTable);
    table(QStringLiteral("IODataTable"), info.IODataTable);
    table(QStringLiteral("KKSLookupTable"), info.KKSLookupTable);
    table(QStringLiteral("DBAPointTable"), info.DBAPointTable);
    LoadFromWinTSConfigDB(info, dataCache);
}

QString TTDWDocument::SaveToText() const
{
    QStringList out;
    out << QStringLiteral("[VersionInfo]") << QStringLiteral("FileVersion=%1").arg(FileVersion)
        << QString();
    // Written for link states 1 and 2 alike; DataBaseFormat and FormatVersion are fixed because
    // they are the only values LoadFromFile accepts.
    if (ConfigDBLink != 0) {
        out << QStringLiteral("[ConfigDataBase]")
            << QStringLiteral("ConnectionString=") + ConfigDB.ConnectionString
            << QStringLiteral("UserName=") + EncryptCredential(ConfigDB.UserName)
            << QStringLiteral("Password=") + EncryptCredential(ConfigDB.Password)
            << QStringLiteral("DataBaseFormat=WIN_TS") << QStringLiteral("FormatVersion=10")
            << QStringLiteral("ParameterTable=") + ConfigDB.ParameterTable
            << QStringLiteral("IODataTable=") + ConfigDB.IODataTable
            << QStringLiteral("KKSLookupTable=") + ConfigDB.KKSLookupTable
            << QStringLiteral("DBAPointTable=") + ConfigDB.DBAPointTable << QString()
            << ConfigDBSeparator << QString();
    }
    if (m_OPCBridge)
        WriteAcquisitionPart(out, *m_OPCBridge);
    if (m_DataBaseBridge)
        WriteDatabasePart(out, *m_DataBaseBridge);
    // The lines are joined with CR LF and one more is appended, so the text ends with a line break
    // after the blank line that closes each part.
    return out.join(CrLf) + CrLf;
}

void TTDWDocument::SaveToFile(const QString &path)
{
    // An empty path saves to the current file name. m_FileName changes only after
    // WriteFileAtomically returned, so a failed write keeps the name and the modified flag.
    const QString target = path.isEmpty() ? m_FileName : path;
    WriteFileAtomically(target, EncodeDocumentText(SaveToText()));
    m_FileName = target;
    m_Modified = false;
    m_IsUntitled = false;
    // Saving under a new name can move the document's folder, so the controller's base folder
    // follows it.
    ApplyBaseFolder();
    Changed();
}
