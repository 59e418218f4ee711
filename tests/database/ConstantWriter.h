// A bridge with one table and one constant column, for the tests of a server that goes away.
#pragma once

#include "database/xADOBridge.h"
#include "support/PrivateServer.h"
#include "support/ScratchDatabase.h"

#include <cstdint>

// A bridge that writes the constant 1 into a new table t (a INTEGER), on a clock the test moves
// forward.
class TConstantWriter
{
public:
    explicit TConstantWriter(const TTestDatabase &db)
        : Bridge(db.ConnectionString, db.UserID, db.Password, nullptr)
    {
        TSqlSession(db).Execute(QStringLiteral("CREATE TABLE t (a INTEGER)"));
        Bridge.SetClock(Clock);
        Table = Bridge.AddTableTransmitter();
        Table->TableName = QStringLiteral("t");
        Table->SetTableType(tt_TableInsert);
        auto *a = Table->AddField<TConstantADOTableField>();
        a->Name = QStringLiteral("a");
        a->Value = TVariant::FromString(QStringLiteral("1"));
    }

    // The runtime control's write step. A transaction that cannot begin or commit raises to the
    // caller, which carries on: its message, null when there was none.
    QString Write()
    {
        try {
            if (!Bridge.Connected) {
                if (!Bridge.TryToConnect())
                    return QString();
                Bridge.ValidateWithProgress();
                Bridge.CheckAliases();
                Bridge.PrepareTransmission();
            }
            Bridge.Transmit();
        } catch (const Exception &e) {
            return e.Message();
        }
        return QString();
    }

    TJumpingClock Clock;
    TADOBridge Bridge;
    TADOTableTransmitter *Table = nullptr;
};
