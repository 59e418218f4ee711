// Commands with bound parameters and the read-only recordset.
#include "platform/ado/Ado.h"

#include "platform/ado/Backend.h"

#include <QHash>
#include <algorithm>
#include <cmath>
#include <optional>

using namespace ado_detail;

namespace {

// How a parameter's value travels to the database.
enum class TKind {
    Integer,
    Unsigned,
    Float,
    Decimal,
    Boolean,
    TimeStamp,
    Date,
    Time,
    Text,
    Binary
};

// The kind of the ADO types a parameter may declare; nullopt for the others.
std::optional<TKind> KindOf(DataTypeEnum type)
{
    switch (type) {
    case adTinyInt:
    case adUnsignedTinyInt:
    case adSmallInt:
    case adUnsignedSmallInt:
    case adInteger:
    case adUnsignedInt:
    case adBigInt: return TKind::Integer;
    case adUnsignedBigInt: return TKind::Unsigned;
    case adSingle:
    case adDouble: return TKind::Float;
    case adCurrency:
    case adDecimal:
    case adNumeric:
    case adVarNumeric: return TKind::Decimal;
    case adBoolean: return TKind::Boolean;
    case adDate:
    case adDBTimeStamp: return TKind::TimeStamp;
    case adDBDate: return TKind::Date;
    case adDBTime: return TKind::Time;
    case adGUID:
    case adChar:
    case adVarChar:
    case adLongVarChar:
    case adWChar:
    case adBSTR:
    case adVarWChar:
    case adLongVarWChar: return TKind::Text;
    case adBinary:
    case adVarBinary:
    case adLongVarBinary: return TKind::Binary;
    default: return std::nullopt;
    }
}

// The type a value stands for, for a parameter without a known type.
DataTypeEnum TypeOfValue(const TVariant &value)
{
    switch (value.Type()) {
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4: return adBigInt;
    case VT_UI8: return adUnsignedBigInt;
    case VT_R4:
    case VT_R8: return adDouble;
    case VT_CY: return adDecimal;
    case VT_BOOL: return adBoolean;
    case VT_DATE: return adDBTimeStamp;
    case VT_ARRAY | VT_UI1: return adVarBinary;
    default: return adVarWChar;
    }
}

QString TypeText(DataTypeEnum type)
{
    return QString::number(type);
}

// A value that cannot be bound: the reason is reported as the conversion message.
struct TUnrepresentable
{
};

QString ConversionMessage(const TADOParameter &parameter)
{
    return QStringLiteral("Der Wert \"%1\" des Parameters \"%2\" kann nicht in den "
                          "Datentyp %3 umgewandelt werden.")
        .arg(parameter.Value.ToString(QLocale::c()), parameter.Name, TypeText(parameter.Type));
}

TVariant Converted(const TADOParameter &parameter, VARTYPE target)
{
    TVariant out;
    if (FAILED(parameter.Value.ChangeType(target, out, QLocale::c())))
        throw TUnrepresentable{};
    return out;
}

// NaN and the infinities have no portable SQL form: SQLite stores NaN as NULL, others refuse
// both or keep them only in some types.
double FiniteDouble(const TADOParameter &parameter)
{
    const double number = Converted(parameter, VT_R8).AsDouble();
    if (!std::isfinite(number))
        throw TUnrepresentable{};
    return number;
}

// The text of a number as databases read it: a decimal point, no grouping, no locale.
QString DecimalText(const TADOParameter &parameter)
{
    const TVariant &value = parameter.Value;
    switch (value.Type()) {
    case VT_CY: {
        const std::int64_t cy = value.AsCY();
        const std::uint64_t magnitude = cy < 0 ? 0 - std::uint64_t(cy) : std::uint64_t(cy);
        return QStringLiteral("%1%2.%3")
            .arg(cy < 0 ? QStringLiteral("-") : QString())
            .arg(magnitude / CurrencyScale)
            .arg(magnitude % CurrencyScale, 4, 10, QLatin1Char('0'));
    }
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8: return QString::number(value.AsInt64());
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8: return QString::number(value.AsUInt64());
    default: return QString::number(FiniteDouble(parameter), 'g', QLocale::FloatingPointShortest);
    }
}

QString IsoText(TDateTime value)
{
    const QDateTime moment(DateOf(value), TimeOf(value));
    return moment.toString(moment.time().msec() ? QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")
                                                : QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

bool IsSizedCharacterType(DataTypeEnum type)
{
    return type == adChar || type == adVarChar || type == adWChar || type == adBSTR ||
           type == adVarWChar;
}

// Characters as databases count them: a surrogate pair is one.
qsizetype CodePoints(const QString &text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
        count += text[i].isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate() ? 0 : 1;
    return count;
}

// Throws TUnrepresentable for a value that no value of the parameter's type holds. Fills bound
// in place: a command binds the same parameters on every execution, and most of them are numbers
// that need neither text nor bytes.
void BindOrThrow(const TADOParameter &parameter, TParamValue &bound)
{
    using TCarrier = TParamValue::TCarrier;
    const TVariant &value = parameter.Value;
    bound.Size = parameter.Size;
    bound.Carrier = TCarrier::Null;
    if (!bound.Text.isNull())
        bound.Text = QString();
    if (!bound.Bytes.isNull())
        bound.Bytes = QByteArray();
    const auto setFloat = [&](double number) {
        bound.Carrier = TCarrier::Float;
        bound.Float = number;
        if (!std::isfinite(number))
            throw TUnrepresentable{};
    };
    // A double for a float column, most values of a write cycle, needs neither the kind nor a
    // conversion.
    if (value.Type() == VT_R8 && (parameter.Type == adDouble || parameter.Type == adSingle)) {
        bound.Type = parameter.Type;
        setFloat(value.AsDouble());
        return;
    }
    const std::optional<TKind> declared = KindOf(parameter.Type);
    bound.Type = declared ? parameter.Type : TypeOfValue(value);
    const TKind kind = declared ? *declared : *KindOf(bound.Type);
    const auto setText = [&](QString text) {
        bound.Carrier = TCarrier::Text;
        bound.Text = std::move(text);
    };

    if (value.IsEmpty() || value.IsNull())
        return;
    // Text goes to the database as it is, whatever the column: the database converts it (a
    // time stamp text into a TIMESTAMP column) or refuses it with its own message.
    if (value.Type() == VT_BSTR) {
        setText(value.AsString());
        return;
    }
    // An array fits a binary column only; its text form would be nobody's data.
    if (value.IsArray() && kind != TKind::Binary)
        throw TUnrepresentable{};

    switch (kind) {
    case TKind::Integer:
        bound.Carrier = TCarrier::Integer;
        bound.Integer = Converted(parameter, VT_I8).AsInt64();
        break;
    case TKind::Unsigned:
        bound.Carrier = TCarrier::Unsigned;
        bound.Unsigned = Converted(parameter, VT_UI8).AsUInt64();
        break;
    case TKind::Float:
        // A double needs no conversion, only the check.
        setFloat(value.Type() == VT_R8 ? value.AsDouble() : FiniteDouble(parameter));
        break;
    case TKind::Decimal: setText(DecimalText(parameter)); break;
    case TKind::Boolean:
        bound.Carrier = TCarrier::Boolean;
        bound.Boolean = Converted(parameter, VT_BOOL).AsBool();
        break;
    case TKind::TimeStamp:
    case TKind::Date:
    case TKind::Time: {
        const TDateTime date = Converted(parameter, VT_DATE).AsDouble();
        if (!std::isfinite(date) || !DateOf(date).isValid())
            throw TUnrepresentable{};
        bound.Carrier = TCarrier::DateTime;
        bound.DateTime = date;
        break;
    }
    case TKind::Text:
        // Dates as ISO text and numbers without locale, so the database can read them back.
        setText(value.Type() == VT_DATE ? IsoText(value.AsDouble())
                                        : Converted(parameter, VT_BSTR).AsString());
        break;
    case TKind::Binary:
        if (value.Type() != (VT_ARRAY | VT_UI1))
            throw TUnrepresentable{};
        bound.Carrier = TCarrier::Binary;
        for (const TVariant &byte : value.Elements())
            bound.Bytes.append(char(byte.AsUInt64()));
        break;
    }
}

// The bound form of a parameter's value, or the reason it does not fit.
std::optional<TADOValueProblem> Bind(const TADOParameter &parameter, TParamValue &bound,
                                     QString &message)
{
    try {
        BindOrThrow(parameter, bound);
    } catch (const TUnrepresentable &) {
        message = ConversionMessage(parameter);
        return TADOValueProblem::Unrepresentable;
    }
    if (bound.Carrier == TParamValue::TCarrier::Text && parameter.Size > 0 &&
        IsSizedCharacterType(bound.Type) && bound.Text.size() > parameter.Size &&
        CodePoints(bound.Text) > parameter.Size) {
        message = QStringLiteral("Der Text des Parameters \"%1\" ist mit %2 Zeichen länger als "
                                 "die %3 Zeichen, die er aufnehmen kann.")
                      .arg(parameter.Name)
                      .arg(CodePoints(bound.Text))
                      .arg(parameter.Size);
        return TADOValueProblem::TooLong;
    }
    return std::nullopt;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Command

struct TADOCommand::Impl
{
    // Made on the connection at the first execution; null again when the connection changes.
    std::unique_ptr<TBackendStatement> Stmt;
    std::vector<TParamValue> Values;
    // Lower-case name -> position of the first parameter of that name; rebuilt when it no longer
    // matches, since names are public and commands of wide tables have a thousand parameters.
    QHash<QString, int> ByName;
};

TADOCommand::TADOCommand() : m_Impl(std::make_unique<Impl>()) {}

TADOCommand::~TADOCommand() = default;

void TADOCommand::SetActiveConnection(TADOConnection *connection)
{
    if (connection != m_Connection)
        m_Impl->Stmt.reset();
    m_Connection = connection;
}

void TADOCommand::SetCommandText(const QString &text)
{
    m_CommandText = text;
}

TADOParameter &TADOCommand::CreateParameter(const QString &name, DataTypeEnum type,
                                            std::int32_t size)
{
    auto parameter = std::make_unique<TADOParameter>();
    parameter->Name = name;
    parameter->Type = type;
    parameter->Size = size;
    m_Parameters.push_back(std::move(parameter));
    return *m_Parameters.back();
}

int TADOCommand::ParameterCount() const
{
    return int(m_Parameters.size());
}

TADOParameter &TADOCommand::Parameters(int index)
{
    if (index < 0 || index >= ParameterCount())
        throw EListError(index);
    return *m_Parameters[std::size_t(index)];
}

const TADOParameter &TADOCommand::Parameters(int index) const
{
    if (index < 0 || index >= ParameterCount())
        throw EListError(index);
    return *m_Parameters[std::size_t(index)];
}

TADOParameter &TADOCommand::ParamByName(const QString &name)
{
    const auto matches = [&](int index) {
        return index >= 0 && index < int(m_Parameters.size()) &&
               m_Parameters[std::size_t(index)]->Name.compare(name, Qt::CaseInsensitive) == 0;
    };
    QHash<QString, int> &byName = m_Impl->ByName;
    int index = byName.value(name.toLower(), -1);
    if (!matches(index)) {
        byName.clear();
        for (int i = int(m_Parameters.size()) - 1; i >= 0; --i)
            byName.insert(m_Parameters[std::size_t(i)]->Name.toLower(), i);
        index = byName.value(name.toLower(), -1);
    }
    if (matches(index))
        return *m_Parameters[std::size_t(index)];
    throw EADOError(QStringLiteral("Der Parameter \"%1\" wurde nicht gefunden.").arg(name));
}

void TADOCommand::PrepareExecution()
{
    TBackendConnection &connection = OpenBackendOf(m_Connection);
    Impl &impl = *m_Impl;

    // Values first: a value that cannot be converted must fail before anything is sent.
    impl.Values.resize(m_Parameters.size());
    for (std::size_t i = 0; i < m_Parameters.size(); ++i) {
        TADOParameter &parameter = *m_Parameters[i];
        QString message;
        // A handler's replacement may not fit either; a few rounds settle every sane case.
        for (int round = 0;; ++round) {
            const std::optional<TADOValueProblem> problem =
                Bind(parameter, impl.Values[i], message);
            if (!problem)
                break;
            if (round < 3 && m_ValueHandler && m_ValueHandler(int(i), parameter, *problem, message))
                continue;
            if (*problem == TADOValueProblem::Unrepresentable)
                throw EADOError(message);
            break; // too long: the database judges, as without a handler
        }
    }
    // A statement of a closed connection was released; one of another connection is dropped.
    if (!impl.Stmt || impl.Stmt->Owner() != &connection)
        impl.Stmt = connection.CreateStatement();
    impl.Stmt->Bind(m_CommandText, impl.Values);
}

std::int64_t TADOCommand::Execute()
{
    PrepareExecution();
    return m_Impl->Stmt->Execute();
}

namespace {

// Ends the open result of a statement when the scope ends, also on errors.
class TResultCloser
{
public:
    explicit TResultCloser(TBackendStatement &statement) : m_Statement(statement) {}
    ~TResultCloser() { m_Statement.CloseResult(); }
    TResultCloser(const TResultCloser &) = delete;
    TResultCloser &operator=(const TResultCloser &) = delete;

private:
    TBackendStatement &m_Statement;
};

} // namespace

TVariant TADOCommand::ExecuteScalar()
{
    PrepareExecution();
    TBackendStatement &statement = *m_Impl->Stmt;
    const TResultCloser closer(statement);
    if (statement.Query() < 1)
        return TVariant::Null();
    std::vector<TVariant> row;
    if (!statement.Fetch(row, 1))
        return TVariant::Null();
    return row.front();
}

// ---------------------------------------------------------------------------------------------
// Recordset

struct TADORecordset::Impl
{
    std::unique_ptr<TBackendStatement> Stmt;
    bool Open = false;
    bool Eof = true;
    std::size_t Columns = 0;
    std::vector<TVariant> Row;

    // Open only while the statement still lives: closing the connection releases it.
    bool IsOpen() const { return Open && Stmt && Stmt->Owner(); }

    void Fetch()
    {
        Eof = !Stmt->Fetch(Row, Columns);
        if (Eof)
            Row.clear();
    }
};

TADORecordset::TADORecordset() : m_Impl(std::make_unique<Impl>()) {}

TADORecordset::~TADORecordset() = default;

void TADORecordset::Open(const QString &source, TADOConnection *connection)
{
    Impl &impl = *m_Impl;
    if (impl.IsOpen())
        throw EADOError(
            QStringLiteral("Der Vorgang ist für ein geöffnetes Objekt nicht zulässig."));
    TBackendConnection &owner = OpenBackendOf(connection);
    impl.Open = false;
    impl.Eof = true;
    impl.Columns = 0;
    impl.Row.clear();
    try {
        if (!impl.Stmt || impl.Stmt->Owner() != &owner)
            impl.Stmt = owner.CreateStatement();
        impl.Columns = std::size_t(impl.Stmt->QueryDirect(source));
        impl.Open = true;
        if (impl.Columns > 0)
            impl.Fetch();
    } catch (...) {
        impl.Open = false;
        impl.Stmt.reset();
        throw;
    }
}

void TADORecordset::Close()
{
    Impl &impl = *m_Impl;
    impl.Stmt.reset();
    impl.Open = false;
    impl.Eof = true;
    impl.Columns = 0;
    impl.Row.clear();
}

std::int32_t TADORecordset::State() const
{
    return m_Impl->IsOpen() ? adStateOpen : adStateClosed;
}

bool TADORecordset::Eof() const
{
    return !m_Impl->IsOpen() || m_Impl->Eof;
}

void TADORecordset::MoveNext()
{
    Impl &impl = *m_Impl;
    if (!impl.IsOpen())
        RaiseClosed();
    if (impl.Eof)
        throw EADOError(QStringLiteral("Es gibt keinen aktuellen Datensatz."));
    impl.Fetch();
}

int TADORecordset::FieldCount() const
{
    return m_Impl->IsOpen() ? int(m_Impl->Columns) : 0;
}

TVariant TADORecordset::Fields(int index) const
{
    const Impl &impl = *m_Impl;
    if (!impl.IsOpen())
        RaiseClosed();
    if (impl.Eof)
        throw EADOError(QStringLiteral("Es gibt keinen aktuellen Datensatz."));
    if (index < 0 || index >= int(impl.Row.size()))
        throw EADOError(QStringLiteral("Das Feld %1 gibt es nicht.").arg(index));
    return impl.Row[std::size_t(index)];
}
