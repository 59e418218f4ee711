/*
 * Owns the current document and drives acquisition with it. It starts the document's OPC and
 * database bridges step by step, tracks the Running/Paused/Stopped state, and writes to the
 * database on data-change events and on a forced-write deadline that a five-second timer checks.
 * Data changes arrive as events handled in event(). Changes that queue up behind a write are
 * collected once it ends and answered with a single posted catch-up write. The overload rule skips
 * a write that would start within one last-write duration of the previous end, and reports such
 * skips at most once a minute. Every public entry point logs exceptions instead of passing them
 * on, and all user interaction goes through the TRuntimeView.
 */
#include "runtime/RuntimeControl.h"

#include "acquisition/xOPCClientBridge.h"
#include "cache/xDataCache.h"
#include "database/xADOBridge.h"
#include "document/xTDWDocument.h"
#include "eventlog/xEventLog.h"
#include "platform/system/ExceptionText.h"
#include "platform/system/WindowMessages.h"
#include "settings/ZonedDateTime.h"
#include "settings/xCommon.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QScopeGuard>
#include <cmath>
#include <utility>

namespace {

// Period of the update timer in ms; TimerTick runs on it to probe the OPC server, reconnect it and
// check the forced-write deadline.
constexpr int UpdateInterval = 5000;
// Minimum distance in TickCount units between two overload log entries; OverloadReportDue compares
// with <=, so a report exactly 60000 after the last one is still suppressed.
constexpr std::int64_t OverloadReportInterval = 60000;
// Converts the forced-write interval in ms into the day fraction a TDateTime is advanced by, e.g.
// 60000 ms adds 60000 / 86400000 ≈ 0.000694.
constexpr double MsPerDay = 86400000.0;
// Posted after a write behind which data changes had queued up.
const QEvent::Type CatchUpWriteEvent = QEvent::Type(QEvent::registerEventType());

} // namespace

TRuntimeControl::TRuntimeControl(TDataCache *dataCache, TRuntimeView *view, QObject *parent)
    : QObject(parent), m_DataCache(dataCache), m_View(view ? view : &m_QuietView)
{
    // A blank document is installed first, so every method that dereferences m_Document finds one
    // from the start.
    SetDocument(std::make_unique<TTDWDocument>());
    // A null cache is rejected, since OpenDocument and DataCache() dereference it.
    if (!dataCache)
        RaiseMissingParameter(QStringLiteral("TRuntimeControl.Create"),
                              QStringLiteral("ADataCache"));
    // Until a document with a database bridge is started, the forced-write deadline is the
    // construction time.
    NextForcedWrite = m_Clock->LocalNow();
    // The timer is only configured here; HandleStartDocument starts it, and OpenDocument restarts
    // it after loading.
    m_UpdateTimer.setInterval(UpdateInterval);
    connect(&m_UpdateTimer, &QTimer::timeout, this, [this] {
        // A throwing tick is logged inside the slot, so no exception leaves the timer's signal
        // into the event loop.
        try {
            TimerTick();
        } catch (...) {
            LogCurrentException();
        }
    });
}

TRuntimeControl::~TRuntimeControl()
{
    // The timer is stopped and the document released explicitly, while the view, clock and signals
    // of this object are all still in place; the document's OnChanged callback captures this.
    m_UpdateTimer.stop();
    m_Document.reset();
}

void TRuntimeControl::SetDocument(std::unique_ptr<TTDWDocument> document)
{
    // The move destroys the previous document; only the new one's OnChanged is wired to this
    // object.
    m_Document = std::move(document);
    m_Document->OnChanged = [this] { emit DocumentChanged(); };
    // Emitted once at once, because replacing the document is itself a change the window must
    // show.
    emit DocumentChanged();
}

void TRuntimeControl::LogInformation(quint8 level, const QString &message)
{
    EventLogger().LogNamed(etInformation, level, SenderName, this, message);
}

void TRuntimeControl::LogCurrentException()
{
    // A database error is the bridge's: it is logged with the bridge as the sender.
    try {
        // Must be called from inside a catch handler: the bare throw rethrows the exception being
        // handled, to sort database errors from all others.
        throw;
    } catch (const EDatabaseError &e) {
        EventLogger().LogNamed(etError, 1, QStringLiteral("TADOBridge"), e.Bridge(), e.Message());
        return;
    } catch (...) {
    }
    EventLogger().LogNamed(etError, 1, SenderName, this, CurrentExceptionText());
}

void TRuntimeControl::RunStep(const std::function<void()> &step)
{
    try {
        step();
    } catch (...) {
        LogCurrentException();
    }
}

void TRuntimeControl::SetNextForcedWrite()
{
    // Without a database bridge the deadline keeps its old value; TimerTick only writes when a
    // bridge exists anyway.
    if (TADOBridge *db = m_Document->DataBaseBridge())
        NextForcedWrite = m_Clock->LocalNow() + db->ForcedWriteInterval / MsPerDay;
}

bool TRuntimeControl::event(QEvent *event)
{
    // Qt event types and the window message numbers are compared as one int; any other event goes
    // to QObject unchanged.
    const int message = int(event->type());
    if (message != WM_OPCDATACHANGE && message != WM_OPCSERVERSHUTDOWN &&
        message != CatchUpWriteEvent)
        return QObject::event(event);
    // Nothing may escape into the event loop: what would reach the application's exception hook
    // is logged here the same way.
    try {
        if (message == WM_OPCDATACHANGE) {
            HandleDataChange();
        } else if (message == CatchUpWriteEvent) {
            // A write that started meanwhile has taken the owed changes in, or owes them itself.
            if (!m_WriteInProgress && std::exchange(m_WriteOwed, false))
                Write(true);
        } else {
            // A server-shutdown message only refreshes what is shown here; the next tick's
            // CheckServerAlive and Connected check handle the server itself.
            RefreshDisplay();
        }
    } catch (...) {
        LogCurrentException();
    }
    // The three handled types count as consumed even when their handler threw.
    return true;
}

void TRuntimeControl::HandleStartDocument(std::unique_ptr<TTDWDocument> document)
{
    // Without a document the blank one from the constructor stays and the state is left as it was;
    // the display refresh and timer start below happen either way.
    if (document) {
        try {
            SetDocument(std::move(document));
            StartDocument();
            SetNextForcedWrite();
            RefreshBridgeStates();
            // Running is set only if every call above returned; StartDocument itself swallows step
            // failures through RunStep.
            m_State = asRunning;
        } catch (...) {
            LogCurrentException();
        }
    }
    RefreshDisplay();
    m_UpdateTimer.start();
}

bool TRuntimeControl::OverloadReportDue()
{
    const std::int64_t now = m_Clock->TickCount();
    // The first call always reports, since LastOverloadReport starts empty. Example: a report at
    // 0, calls at 30000 and 60000 are refused, a call at 60001 reports and becomes the new base.
    if (LastOverloadReport && now - *LastOverloadReport <= OverloadReportInterval)
        return false;
    LastOverloadReport = now;
    return true;
}

void TRuntimeControl::StartDocument()
{
    // A failed step must not leave the later ones undone: a client connected without groups is
    // never rebuilt by the timer, and a database without prepared tables is never written.
    RunStep([this] { m_View->DocumentStarting(*m_Document); });
    // Both bridges take the control's clock before any step runs, so a clock set through SetClock
    // governs their times too.
    TOPCClientBridge *opc = m_Document->OPCBridge();
    TADOBridge *db = m_Document->DataBaseBridge();
    if (opc)
        opc->SetClock(*m_Clock);
    if (db)
        db->SetClock(*m_Clock);
    if (opc) {
        // The OPC bridge's messages are addressed to this object; event() handles the data-change
        // and server-shutdown ones.
        opc->SetMessageReceiver(this);
        RunStep([opc] { opc->CreateCacheEntries(); });
        RunStep([opc] { opc->ConnectAndResolveItems(); });
    }
    if (db) {
        RunStep([db] { db->ValidateWithProgress(); });
        RunStep([db] { db->CheckAliases(); });
    }
    if (opc)
        RunStep([opc] { opc->CreateGroups(); });
    if (db)
        RunStep([db] { db->PrepareTransmission(); });
}

void TRuntimeControl::RefreshBridgeStates()
{
    m_View->SetBusyCursor(true);
    // The guard restores the cursor and refreshes the display even when a bridge call throws; the
    // exception still goes to the caller.
    const auto restore = qScopeGuard([this] {
        m_View->SetBusyCursor(false);
        RefreshDisplay();
    });
    if (TOPCClientBridge *opc = m_Document->OPCBridge())
        opc->RefreshCache();
    if (TADOBridge *db = m_Document->DataBaseBridge())
        db->UpdateDBStates();
}

void TRuntimeControl::RefreshDisplay()
{
    emit StateChanged();
}

void TRuntimeControl::WriteToDataBase()
{
    Write(false);
}

void TRuntimeControl::Write(bool catchUp)
{
    // Paused or stopped: nothing is written, and m_WriteInProgress is not even set.
    if (m_State != asRunning)
        return;
    // Set before the bridge check; HandleDataChange and TimerTick test it to keep writes from
    // overlapping.
    m_WriteInProgress = true;
    const auto clear = qScopeGuard([this] { m_WriteInProgress = false; });
    TADOBridge *db = m_Document->DataBaseBridge();
    if (!db)
        return;
    EventLogger().Log(etInformation, 5, nullptr,
                      QStringLiteral("Es sind neue Daten vom OPC-Server eingegangen. Diese werden "
                                     "nun in die Zieldatenbank geschrieben."));
    // Changes that queue up behind a write (two groups reporting in the same moment) are owed
    // one write after it. Those queuing up behind that catch-up write come faster than the
    // writes: the overload rule judges them.
    bool written = false;
    // Guards run in reverse order of declaration: record, then collect, then clear. So while
    // queued changes are collected, m_WriteInProgress is still true and LastWriteEnd is already
    // updated, and the catch-up write is posted, never nested.
    const auto collect = qScopeGuard([this, &written, catchUp] {
        if (written && !catchUp)
            CollectQueuedDataChanges();
    });
    // Counter value in microseconds; record turns end minus start into ms for LastWriteDuration,
    // e.g. 250000 µs becomes 250.0. A write skipped by the overload rule is recorded too, with its
    // short duration.
    const std::int64_t start = m_Clock->CounterMicroseconds();
    const auto record = qScopeGuard([this, start] {
        const std::int64_t end = m_Clock->CounterMicroseconds();
        LastWriteEnd = end;
        LastWriteDuration = double(end - start) / 1000.0;
        RefreshDisplay();
    });
    // Skipped when the start is no later than the last end plus the last duration. Example: ended
    // at 10000000 µs after 250 ms, a start at 10200000 is skipped and one at 10300000 runs.
    // Duration -1 puts the limit 1000 µs before the last end, so the next write passes.
    if (!catchUp && LastWriteEnd + std::llround(LastWriteDuration * 1000.0) >= start) {
        if (OverloadReportDue()) {
            LogInformation(2, QStringLiteral("Der Abstand zwischen zwei Schreibvorgängen ist im "
                                             "Verhältnis zu deren Dauer zu gering. Um eine "
                                             "Überlastung zu vermeiden werden Schreibvorgänge "
                                             "ausgelassen."));
        }
        return;
    }
    written = true;
    // A lost database connection is re-established and the three preparation steps are rerun
    // before transmitting. If TryToConnect fails, the write still counts as written, so queued
    // changes are collected.
    if (!db->Connected) {
        if (!db->TryToConnect())
            return;
        RunStep([db] { db->ValidateWithProgress(); });
        RunStep([db] { db->CheckAliases(); });
        RunStep([db] { db->PrepareTransmission(); });
    }
    db->Transmit();
    // A write of any cause pushes the forced-write deadline one interval on from now.
    SetNextForcedWrite();
}

void TRuntimeControl::CollectQueuedDataChanges()
{
    m_CollectingDataChanges = true;
    const auto done = qScopeGuard([this] { m_CollectingDataChanges = false; });
    // Delivers, synchronously, the data-change events already posted to this object; each one
    // reaches HandleDataChange, which only marks m_WriteOwed while collecting.
    QCoreApplication::sendPostedEvents(this, WM_OPCDATACHANGE);
    // One catch-up write is posted however many changes were collected; event() runs it only if no
    // write is in progress by then, and it clears m_WriteOwed.
    if (m_WriteOwed)
        QCoreApplication::postEvent(this, new QEvent(CatchUpWriteEvent));
}

void TRuntimeControl::HandleDataChange()
{
    // The callback time and the current-values view are updated for every change, even when no
    // write follows.
    LastCallbackTime = m_Clock->LocalNow();
    m_View->RefreshCurrentValues();
    if (m_CollectingDataChanges) {
        m_WriteOwed = true;
        return;
    }
    // A change handled during a write but outside the collection phase is dropped with an overload
    // report, not owed.
    if (m_WriteInProgress) {
        if (OverloadReportDue()) {
            LogInformation(2,
                           QStringLiteral("Während des Schreibens in die Datenbank wurden erneut "
                                          "OPC-Callbacks empfangen. Um eine Überlastung zu "
                                          "vermeiden werden Schreibvorgänge ausgelassen."));
        }
        return;
    }
    WriteToDataBase();
}

void TRuntimeControl::TimerTick()
{
    // Every tick refreshes the display on the way out, also when not running or when a step
    // throws.
    const auto refresh = qScopeGuard([this] { RefreshDisplay(); });
    if (m_State != asRunning)
        return;
    TOPCClientBridge *opc = m_Document->OPCBridge();
    if (opc)
        opc->CheckServerAlive();
    if (opc && !opc->Connected()) {
        LogInformation(4, QStringLiteral("Es wird versucht die Verbindung zum Quellserver erneut "
                                         "aufzubauen..."));
        // The status text is cleared after the reconnect attempt, whatever its outcome.
        const auto status = qScopeGuard([this] { m_View->SetStatusText(QString()); });
        if (opc->Connect()) {
            RunStep([opc] { opc->ConnectAndResolveItems(); });
            RunStep([opc] { opc->CreateGroups(); });
            opc->RefreshCache();
        }
    }
    // The forced write only starts while no write is in progress. If the overload rule skips it,
    // the deadline is still moved on below, because Write returns before doing so.
    if (m_Document->DataBaseBridge() && m_Clock->LocalNow() > NextForcedWrite &&
        !m_WriteInProgress) {
        WriteToDataBase();
        SetNextForcedWrite();
    }
}

void TRuntimeControl::Play()
{
    try {
        TOPCClientBridge *opc = m_Document->OPCBridge();
        const QString resumed = QStringLiteral("Die Datenerfassung wurde wieder aufgenommen");
        // From Paused with an OPC bridge only the groups are recreated; from Stopped the whole
        // start sequence reruns. From Running nothing is restarted, and the bridge states are only
        // refreshed.
        if (m_State == asPaused && opc) {
            opc->CreateGroups();
            LogInformation(3, resumed);
        } else if (m_State == asStopped) {
            StartDocument();
            LogInformation(3, resumed);
        }
        // Lifts the overload rule for the next write, since a resumed run has no write to measure
        // against.
        LastWriteDuration = -1;
        m_State = asRunning;
        RefreshBridgeStates();
    } catch (...) {
        // Even after a failure the state becomes Running, so writes and ticks resume.
        m_State = asRunning;
        LogCurrentException();
        RefreshDisplay();
    }
}

void TRuntimeControl::Pause()
{
    try {
        // Set before deactivating, so a throwing bridge still leaves the control paused and Write
        // refusing.
        m_State = asPaused;
        if (TOPCClientBridge *opc = m_Document->OPCBridge()) {
            opc->DeactivateGroups();
            LogInformation(3, QStringLiteral("Die Datenerfassung wurde angehalten"));
        }
    } catch (...) {
        LogCurrentException();
    }
    RefreshDisplay();
}

void TRuntimeControl::Stop()
{
    try {
        // Set first, so writes are refused even if closing the document throws.
        m_State = asStopped;
        m_Document->CloseDocument();
        if (m_Document->OPCBridge() || m_Document->DataBaseBridge())
            LogInformation(3, QStringLiteral("Datenerfassung wurde gestoppt"));
    } catch (...) {
        LogCurrentException();
    }
    RefreshDisplay();
}

bool TRuntimeControl::CanCloseDocument()
{
    if (!m_Document->Modified())
        return true;
    const QString text = m_Document->FileName().isEmpty()
                             ? QStringLiteral("Möchten Sie die Änderungen speichern?")
                             : QStringLiteral("Möchten Sie die Änderungen in \"%1\" speichern?")
                                   .arg(QFileInfo(m_Document->FileName()).fileName());
    switch (m_View->Ask(text)) {
    // The save may be cancelled or fail, so the document may close only if it is no longer
    // modified afterwards.
    case TDialogAnswer::Yes: SaveDocument(false); return !m_Document->Modified();
    case TDialogAnswer::No: return true;
    case TDialogAnswer::Cancel: break;
    }
    // Cancel keeps the document; the quiet view always answers Cancel, so a modified document is
    // never closed unattended.
    return false;
}

void TRuntimeControl::NewDocument()
{
    try {
        if (!CanCloseDocument())
            return;
        // The old document is closed before it is replaced by a blank one, which then counts as
        // running.
        m_Document->CloseDocument();
        LastWriteDuration = -1;
        SetDocument(std::make_unique<TTDWDocument>());
        m_State = asRunning;
    } catch (...) {
        LogCurrentException();
    }
    RefreshDisplay();
}

bool TRuntimeControl::OpenDocument(const QString &path)
{
    QString file = path;
    try {
        if (!CanCloseDocument())
            return false;
        if (file.isEmpty()) {
            const auto chosen = m_View->ChooseOpenFile();
            if (!chosen)
                return false;
            file = *chosen;
        }
    } catch (...) {
        LogCurrentException();
        return false;
    }

    // From here the timer is stopped during loading, and the guard restarts it and clears the wait
    // state on every return, failed loads included.
    m_View->SetBusyCursor(true);
    m_View->ShowWaitPanel(true);
    m_UpdateTimer.stop();
    m_View->SetStatusText(QStringLiteral("(Dokument wird geladen...)"));
    const auto restore = qScopeGuard([this] {
        m_View->SetBusyCursor(false);
        m_View->ShowWaitPanel(false);
        m_UpdateTimer.start();
        m_View->SetStatusText(QString());
        RefreshDisplay();
    });
    try {
        m_Document->CloseDocument();
        // The shared cache is emptied first, because the document loads its entries into it.
        m_DataCache->Clear();
        m_Document->LoadFromFile(file, m_DataCache);
    } catch (...) {
        EventLogger().LogNamed(etError, 1, SenderName, this,
                               QStringLiteral("Fehler beim Laden des Dokuments \"%1\": %2")
                                   .arg(QFileInfo(file).fileName(), CurrentExceptionText()));
        // A failed load leaves a cleared document; the state is left as it was.
        m_Document->Clear();
        return false;
    }
    try {
        StartDocument();
        SetNextForcedWrite();
        LogInformation(3, QStringLiteral("Die Konfiguration \"%1\" wurde geladen.").arg(file));
        RefreshBridgeStates();
    } catch (...) {
        LogCurrentException();
    }
    // Once loaded, the state is Running even if a start step threw, and -1 lifts the overload rule
    // for the first write.
    m_State = asRunning;
    LastWriteDuration = -1;
    return true;
}

void TRuntimeControl::SaveDocument(bool saveAs)
{
    try {
        // When ConfigDBLink is 2 the view is asked first: Yes sets it to 0 before saving, No saves
        // as is, Cancel aborts. With the quiet view the save always aborts here.
        if (m_Document->ConfigDBLink == 2) {
            switch (m_View->Ask(
                QStringLiteral("Achtung...\r\n\r\nDie Konfiguration ist mit einer "
                               "Konfigurationsdatenbank verknüpft, wurde aber manuell verändert. "
                               "Diese Änderungen werden beim nächsten Laden ignoriert, solange die "
                               "Verknüpfung mit der Konfigurationsdatenbank besteht.\r\nUm dies zu "
                               "vermeiden kann die Verknüpfung aufgehoben werden.\r\n\r\nSoll die "
                               "Verknüpfung jetzt aufgehoben werden?"))) {
            case TDialogAnswer::Yes: m_Document->ConfigDBLink = 0; break;
            case TDialogAnswer::No: break;
            case TDialogAnswer::Cancel: return;
            }
        }
        QString path = m_Document->FileName();
        // An untitled document always goes through the save dialog; the quiet view returns
        // nothing, so it is not saved.
        if (saveAs || m_Document->IsUntitled()) {
            const auto chosen = m_View->ChooseSaveFile(
                path.isEmpty() ? QStringLiteral("Unbenannte Konfiguration") : path);
            if (!chosen)
                return;
            path = *chosen;
        }
        m_Document->SaveToFile(path);
        EventLogger().LogNamed(
            etInformation, 5, SenderName, this,
            QStringLiteral("Die Konfiguration wurde unter folgenden Namen gespeichert: %1")
                .arg(path));
    } catch (...) {
        LogCurrentException();
    }
    RefreshDisplay();
}

void TRuntimeControl::EditForcedWriteInterval()
{
    try {
        TADOBridge *db = m_Document->DataBaseBridge();
        if (!db)
            return;
        const auto value = m_View->EditTimeInterval(
            QStringLiteral("Max. Schreibintervall ändern..."), int(db->ForcedWriteInterval));
        if (!value)
            return;
        db->ForcedWriteInterval = std::uint32_t(*value);
        LogInformation(4, QStringLiteral("Das Intervall der erzwungenen Datenspeicherung wurde auf "
                                         "%1ms geändert.")
                              .arg(*value));
        // The new interval takes effect at once: the deadline is recomputed from now.
        SetNextForcedWrite();
        m_Document->SetModified(true);
    } catch (...) {
        LogCurrentException();
    }
    RefreshDisplay();
}

void TRuntimeControl::EditUpdateRate()
{
    try {
        TOPCClientBridge *opc = m_Document->OPCBridge();
        if (!opc || opc->TransmitterCount() == 0)
            return;
        // Only the first transmitter's rate is shown and changed.
        TOPCClientTransmitter *first = opc->Transmitters(0);
        const auto value = m_View->EditTimeInterval(
            QStringLiteral("Aktualisierungsintervall ändern..."), int(first->UpdateRate));
        if (!value)
            return;
        first->SetUpdateRate(DWORD(*value));
        m_Document->SetModified(true);
        // Logs the rate read back from the transmitter after setting it, not the entered value.
        LogInformation(4, QStringLiteral("Das Aktualisierungsintervall wurde auf %1ms geändert.")
                              .arg(first->UpdateRate));
    } catch (...) {
        LogCurrentException();
    }
    RefreshDisplay();
}

void TRuntimeControl::RefreshNow()
{
    try {
        TOPCClientBridge *opc = m_Document->OPCBridge();
        if (!opc)
            return;
        opc->RefreshCache();
        LastCallbackTime = m_Clock->LocalNow();
        // Runs a tick at once, so the reconnect and forced-write checks happen without waiting for
        // the timer; the tick also refreshes the display.
        TimerTick();
    } catch (...) {
        LogCurrentException();
    }
}

void TRuntimeControl::Shutdown(bool rememberDocument)
{
    m_UpdateTimer.stop();
    // Without a created configuration nothing is remembered or saved.
    TConfiguration *settings = Configuration();
    if (rememberDocument && settings && !m_Document->FileName().isEmpty() &&
        settings->SaveDocumentNameAtShutdown)
        settings->DocumentToLoad = m_Document->FileName();
    try {
        m_Document->Clear(); // closes it first
    } catch (...) {
        LogCurrentException();
    }
    // Settings are saved even when clearing the document threw.
    if (settings)
        settings->Save();
}
