// The fixture of the write-cycle scenarios; WriterScenarioTest.cpp holds the tests, each test
// executable instantiates them for its backends.
#pragma once

#include "cache/xDataCache.h"
#include "database/xADOBridge.h"
#include "support/EventCapture.h"
#include "support/ScratchDatabase.h"

#include <gtest/gtest.h>
#include <memory>

// Records progress calls so tests can inspect them afterwards: each step becomes a "step:detail"
// string, activity calls are counted, and modal captions are collected.
class TRecordingProgress : public TADOValidationProgress
{
public:
    void SelectStep(int step, const QString &detail) override
    {
        // For example, step 2 with detail "x" is stored as "2:x".
        Steps << QStringLiteral("%1:%2").arg(step).arg(detail);
    }
    void StepActivity() override { ++Activity; }
    void RunModal(const QString &caption, const std::function<void()> &work) override
    {
        Captions << caption;
        // The work runs inline before RunModal returns, so its effects and any exception it throws
        // reach the caller directly.
        work();
    }

    QStringList Captions;
    QStringList Steps;
    int Activity = 0;
};

// A transmitter whose check fails with a driver's error, as a broken catalog would make it.
class TFailingTransmitter : public TADOTransmitter
{
public:
    using TADOTransmitter::TADOTransmitter;
    // Every call throws, ignoring both arguments, and passes the state code as a separate second
    // argument of the EADOError.
    void Validate(TADOValidationProgress *, TADOXCatalog *) override
    {
        throw EADOError(QStringLiteral("Katalog nicht lesbar (SQLSTATE HY000)"),
                        QStringLiteral("HY000"));
    }
};

// A transmitter that breaks the cycle it runs in while Throw is set.
class TThrowingTransmitter : public TADOTransmitter
{
public:
    using TADOTransmitter::TADOTransmitter;
    void Transmit() override
    {
        // Throw starts true, so every cycle fails until a test clears the flag.
        if (Throw)
            throw Exception(QStringLiteral("Abbruch im Schreibzyklus"));
    }
    bool Throw = true;
};

class WriterTest : public ::testing::TestWithParam<TBackend>
{
protected:
    void SetUp() override
    {
        // Each backend parameter creates its own scratch database, and the assertion ends setup if
        // none could be made.
        Scratch = GetParam().Create();
        ASSERT_NE(Scratch, nullptr);
        Db = Scratch->Database();
        Sql = std::make_unique<TSqlSession>(Db);
    }
    // The session is released at the end of each test, before the fixture's remaining members are
    // destroyed.
    void TearDown() override { Sql.reset(); }

    std::unique_ptr<TADOBridge> NewBridge()
    {
        // Each bridge gets the fixture's Cache by address, so it sees the values that SetItem
        // writes.
        return std::make_unique<TADOBridge>(Db.ConnectionString, Db.UserID, Db.Password, &Cache);
    }
    static TADOTableTransmitter *AddTable(TADOBridge &bridge, const QString &name, TTableType type,
                                          const QString &status = QString())
    {
        TADOTableTransmitter *table = bridge.AddTableTransmitter();
        table->TableName = name;
        table->StatusTableName = status;
        table->SetTableType(type);
        return table;
    }
    template <class F> static F *AddColumn(TADOTableTransmitter *table, const char *name)
    {
        F *field = table->AddField<F>();
        field->Name = QString::fromUtf8(name);
        return field;
    }
    void SetItem(const QString &alias, const TVariant &value, quint16 quality)
    {
        // The alias is added only on first use; later calls just overwrite its value and quality.
        if (!Cache.Exists(alias))
            Cache.Add(alias);
        int hint = 0;
        // Each value gets the current time with time zone as its timestamp.
        Cache.SetValue(alias, hint, value, NowWithTimeZone(), quality);
    }
    QString Attribute(const QString &alias, const QString &name)
    {
        const TDataCacheItem *item = Cache.Items(Cache.IndexOf(alias));
        // A missing attribute yields the "<absent>" marker, so tests can compare text without
        // first checking for presence.
        return item->HasAttribute(name) ? item->ReadAttributes(name) : QStringLiteral("<absent>");
    }
    // What the runtime control does at the start of acquisition.
    static void Start(TADOBridge &bridge)
    {
        // The three calls run in this order: validation, then the alias check, then preparing
        // transmission.
        bridge.ValidateWithProgress();
        bridge.CheckAliases();
        bridge.PrepareTransmission();
    }

    TEventCapture Events;
    TDataCache Cache;
    std::unique_ptr<TScratchDatabase> Scratch;
    TTestDatabase Db;
    std::unique_ptr<TSqlSession> Sql;
};
