/*
 * Tests the value cache at three levels: single TDataCacheItem entries holding value, quality,
 * time stamp and an ordered attribute list whose names ignore case; the TDataCache container,
 * which finds entries by case-sensitive ID through a position hint the caller keeps, converts
 * FILETIME stamps and serializes access through a lock that one thread may take again; and the
 * process-wide TSingletonDataCache with its create, query and release requests. Error cases
 * compare the exact German exception texts and check that the failing call changed nothing.
 * Several tests start threads to check the locking and the race to create the first singleton.
 */
#include "cache/xDataCache.h"
#include "support/ExceptionMessage.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <atomic>
#include <thread>
#include <unistd.h>

namespace {

// Shared stamp used where a test only checks that it comes back equal after a round trip.
const TZonedDateTime SomeTime{45000.5, -4};

// TDataCacheItem

TEST(TDataCacheItemTest, NewEntryIsEmptyWithZeroQualityAndTime)
{
    const TDataCacheItem item(QStringLiteral("Tank1.Level"));
    EXPECT_EQ(item.ID(), QStringLiteral("Tank1.Level"));
    // GetValue hands back value, quality and time stamp together as one TDataCacheValue.
    const TDataCacheValue value = item.GetValue();
    EXPECT_TRUE(value.Value.IsEmpty());
    EXPECT_EQ(value.Quality, 0);
    EXPECT_TRUE(value.TimeStamp.IsZero());
    EXPECT_TRUE(item.Attributes().empty());
}

TEST(TDataCacheItemTest, EmptyIdIsRejected)
{
    // The constructor itself raises, so an item with an empty ID is never made.
    EXPECT_EQ(MessageOf<Exception>([] { TDataCacheItem item{QString()}; }),
              QStringLiteral("Interner Fehler in TDataCacheItem.Create. Dem Parameter AID wurde "
                             "kein Wert zugewiesen."));
}

TEST(TDataCacheItemTest, SetValueStoresEverythingWhateverTheQualityAndClearKeepsValue)
{
    TDataCacheItem item(QStringLiteral("A"));
    item.AddAttribute(QStringLiteral("OPCState"), QStringLiteral("OK"));
    // Runs once with a non-zero quality and once with zero, to show SetValue stores everything
    // whatever the quality; quality + 0.5 keeps the two values apart, e.g. 0xC0 gives 192.5 and 0
    // gives 0.5.
    for (const quint16 quality : {quint16(0xC0), quint16(0)}) {
        const TVariant value = TVariant::FromR8(quality + 0.5);
        item.SetValue(value, quality, SomeTime);
        const TDataCacheValue stored = item.GetValue();
        EXPECT_EQ(stored.Value, value);
        EXPECT_EQ(stored.Quality, quality);
        EXPECT_EQ(stored.TimeStamp, SomeTime);
    }

    // Clear resets quality and time stamp only: the last value (0.5 from the zero-quality round)
    // and the attributes stay.
    item.Clear();
    EXPECT_EQ(item.Value(), TVariant::FromR8(0.5));
    EXPECT_EQ(item.Quality(), 0);
    EXPECT_TRUE(item.TimeStamp().IsZero());
    EXPECT_TRUE(item.HasAttribute(QStringLiteral("OPCState")));
}

TEST(TDataCacheItemTest, AttributeNamesIgnoreCaseAndKeepInsertionOrder)
{
    TDataCacheItem item(QStringLiteral("A"));
    // A CR LF separated list stored as one value, to show multi-line text comes back unchanged.
    const QString tables = QStringLiteral("Werte\r\nArchiv");
    item.AddAttribute(QStringLiteral("ValueTables"), tables);
    // An empty value still makes a real attribute: HasAttribute finds it and ReadAttributes
    // returns the empty string instead of raising.
    item.AddAttribute(QStringLiteral("Description"), QString());
    item.AddAttribute(QStringLiteral("Werte.StatusTable"), QStringLiteral("-"));

    EXPECT_TRUE(item.HasAttribute(QStringLiteral("VALUETABLES")));
    EXPECT_EQ(item.ReadAttributes(QStringLiteral("valuetables")), tables);
    EXPECT_TRUE(item.HasAttribute(QStringLiteral("description")));
    EXPECT_EQ(item.ReadAttributes(QStringLiteral("Description")), QString());
    // Only the full name matches; the part before the dot does not.
    EXPECT_FALSE(item.HasAttribute(QStringLiteral("Werte")));

    // The list keeps insertion order and the spelling given when each attribute was added.
    ASSERT_EQ(item.Attributes().size(), 3u);
    EXPECT_EQ(item.Attributes()[0].Name, QStringLiteral("ValueTables"));
    EXPECT_EQ(item.Attributes()[1].Name, QStringLiteral("Description"));
    EXPECT_EQ(item.Attributes()[2].Name, QStringLiteral("Werte.StatusTable"));
}

TEST(TDataCacheItemTest, AttributeErrorsCarryTheirTextsAndChangeNothing)
{
    TDataCacheItem item(QStringLiteral("A"));
    item.AddAttribute(QStringLiteral("ValueUnit"), QStringLiteral("m³/h"));

    // Each failing call raises its own text; the check at the end proves none of them changed the
    // one attribute.
    EXPECT_EQ(MessageOf<Exception>([&] { item.AddAttribute(QString(), QStringLiteral("x")); }),
              QStringLiteral("Interner Fehler in TDataCacheItem.AddAttribute. Dem Parameter AName "
                             "wurde kein Wert zugewiesen."));
    // The duplicate check ignores case, so "VALUEUNIT" collides with "ValueUnit", and the message
    // quotes the name as passed.
    EXPECT_EQ(
        MessageOf<Exception>([&] { item.AddAttribute(QStringLiteral("VALUEUNIT"), "bar"); }),
        QStringLiteral("Interner Fehler in TDataCacheItem.AddAttribute. Meldung: Es ist bereits "
                       "ein Attribut mit dem Namen \"VALUEUNIT\" in Attributes enthalten."));
    EXPECT_EQ(MessageOf<Exception>([&] { item.ReadAttributes(QStringLiteral("Description")); }),
              QStringLiteral("Interner Fehler in TDataCacheItem.ReadAttributes. Meldung: Es wurde "
                             "kein Wert mit dem Namen \"Description\" in Attributes gefunden."));
    // An empty name given to WriteAttribute is reported under AddAttribute's name.
    EXPECT_EQ(MessageOf<Exception>([&] { item.WriteAttribute(QString(), QString()); }),
              QStringLiteral("Interner Fehler in TDataCacheItem.AddAttribute. Dem Parameter AName "
                             "wurde kein Wert zugewiesen."));

    ASSERT_EQ(item.Attributes().size(), 1u);
    EXPECT_EQ(item.ReadAttributes(QStringLiteral("ValueUnit")), QStringLiteral("m³/h"));
}

TEST(TDataCacheItemTest, WriteAttributeAddsReplacesInPlaceOrRemoves)
{
    // One table row: whether OPCState exists before the write, the value written, and whether it
    // exists and what it holds afterwards.
    struct Case
    {
        const char *what;
        bool present;
        QString value;
        bool existsAfter;
        QString valueAfter;
    };
    const Case cases[] = {
        {"absent, empty value: added empty", false, QString(), true, QString()},
        {"absent, value: added", false, QStringLiteral("OK"), true, QStringLiteral("OK")},
        {"present, value: replaced", true, QStringLiteral("Lesefehler"), true,
         QStringLiteral("Lesefehler")},
        {"present, empty value: removed", true, QString(), false, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TDataCacheItem item(QStringLiteral("A"));
        item.AddAttribute(QStringLiteral("First"), QStringLiteral("1"));
        if (c.present)
            item.AddAttribute(QStringLiteral("OPCState"), QStringLiteral("OK"));
        item.AddAttribute(QStringLiteral("Last"), QStringLiteral("2"));

        // Written in lower case to show the lookup ignores case; a newly added attribute keeps
        // this spelling.
        item.WriteAttribute(QStringLiteral("opcstate"), c.value);

        EXPECT_EQ(item.HasAttribute(QStringLiteral("OPCState")), c.existsAfter);
        if (c.existsAfter) {
            EXPECT_EQ(item.ReadAttributes(QStringLiteral("OPCState")), c.valueAfter);
        }
        QStringList names;
        for (const auto &attribute : item.Attributes())
            names << attribute.Name;
        // Removal leaves First, Last; replacement keeps OPCState between them in its first
        // spelling; an add appends "opcstate" at the end.
        const QStringList expected = !c.existsAfter ? QStringList{"First", "Last"}
                                     : c.present    ? QStringList{"First", "OPCState", "Last"}
                                                 // replaced where it was
                                                 : QStringList{"First", "Last", "opcstate"};
        EXPECT_EQ(names, expected);
    }
}

// TDataCache

class TDataCacheTest : public ::testing::Test
{
protected:
    // Entries "A", "B", "a" at 0, 1, 2.
    void SetUp() override
    {
        // "A" and "a" are both added, which only works because IDs are case-sensitive.
        for (const char *id : {"A", "B", "a"})
            m_Cache.Add(QString::fromLatin1(id));
    }

    TDataCache m_Cache;
};

TEST_F(TDataCacheTest, IdsAreCaseSensitiveAndPositionsFollowInsertion)
{
    ASSERT_EQ(m_Cache.Count(), 3);
    EXPECT_EQ(m_Cache.Items(0)->ID(), QStringLiteral("A"));
    EXPECT_EQ(m_Cache.Items(2)->ID(), QStringLiteral("a"));
    EXPECT_EQ(m_Cache.IndexOf(QStringLiteral("a")), 2);
    EXPECT_EQ(m_Cache.IndexOf(QStringLiteral("b")), -1);
    EXPECT_TRUE(m_Cache.Exists(QStringLiteral("B")));
    EXPECT_FALSE(m_Cache.Exists(QStringLiteral("b")));
    // IDs are not trimmed: a trailing space makes a different ID.
    EXPECT_FALSE(m_Cache.Exists(QStringLiteral("A ")));
}

TEST_F(TDataCacheTest, ItemsOutsideTheListRaiseTheListError)
{
    // The range is checked on both sides, so -1 raises EListError too, not only indexes past the
    // end.
    for (const int index : {-1, 3, 1000})
        EXPECT_THROW(m_Cache.Items(index), EListError) << index;
}

TEST_F(TDataCacheTest, AddWithEmptyIdRaisesAndAddsNothing)
{
    // The cache's Add passes the item's own exception through, and the count stays 3.
    EXPECT_EQ(MessageOf<Exception>([&] { m_Cache.Add(QString()); }),
              QStringLiteral("Interner Fehler in TDataCacheItem.Create. Dem Parameter AID wurde "
                             "kein Wert zugewiesen."));
    EXPECT_EQ(m_Cache.Count(), 3);
}

// Add accepts a duplicate ID, but IndexOf and a searching FindItem stop at the first "B" at 1, so
// the second is reachable only by its position.
TEST_F(TDataCacheTest, DuplicateAddCreatesASecondEntryThatSearchesNeverFind)
{
    TDataCacheItem *second = m_Cache.Add(QStringLiteral("B"));
    EXPECT_EQ(m_Cache.Count(), 4);
    EXPECT_EQ(m_Cache.IndexOf(QStringLiteral("B")), 1);
    int hint = 0;
    EXPECT_EQ(m_Cache.FindItem(QStringLiteral("B"), hint), m_Cache.Items(1));
    EXPECT_EQ(hint, 1);
    // A hint that is right is trusted without a search.
    hint = 3;
    // Hint 3 points at an entry whose ID matches, so that entry is returned and the hint is left
    // at 3.
    EXPECT_EQ(m_Cache.FindItem(QStringLiteral("B"), hint), second);
    EXPECT_EQ(hint, 3);
}

TEST_F(TDataCacheTest, FindItemCorrectsAWrongHint)
{
    // Hints below the list (-1), wrong ones inside it (0, 1), the right one (2), one past the end
    // (3) and far out (1000) all end at 2.
    for (const int start : {-1, 0, 1, 2, 3, 1000}) {
        int hint = start;
        EXPECT_EQ(m_Cache.FindItem(QStringLiteral("a"), hint), m_Cache.Items(2)) << start;
        EXPECT_EQ(hint, 2) << start;
    }
}

// Unlike FindItem, which sets the hint to -1 on a miss, TryFindItem leaves it as given.
TEST_F(TDataCacheTest, TryFindItemCorrectsAWrongHintAndKeepsItOnAMiss)
{
    for (const int start : {-1, 0, 2, 1000}) {
        int hint = start;
        EXPECT_EQ(m_Cache.TryFindItem(QStringLiteral("B"), hint), m_Cache.Items(1)) << start;
        EXPECT_EQ(hint, 1) << start;
        hint = start;
        EXPECT_EQ(m_Cache.TryFindItem(QStringLiteral("b"), hint), nullptr) << start;
        EXPECT_EQ(hint, start);
    }
}

TEST_F(TDataCacheTest, UnknownIdRaisesSetsHintToMinusOneAndChangesNothing)
{
    const QString unknown = QStringLiteral("b");
    const QString expected = QStringLiteral("Ungültige ItemID");
    int hint = 1;
    EXPECT_EQ(MessageOf<EInvalidDataCacheItemID>([&] { m_Cache.FindItem(unknown, hint); }),
              expected);
    // A failed FindItem overwrites the hint with -1.
    EXPECT_EQ(hint, -1);

    hint = 0;
    EXPECT_EQ(MessageOf<EInvalidDataCacheItemID>([&] { m_Cache.GetValue(unknown, hint); }),
              expected);
    // Both SetValue forms, the one taking a TZonedDateTime and the one taking a FILETIME, must
    // raise for an unknown ID.
    EXPECT_EQ(MessageOf<EInvalidDataCacheItemID>(
                  [&] { m_Cache.SetValue(unknown, hint, TVariant::FromI4(1), SomeTime, 0xC0); }),
              expected);
    EXPECT_EQ(MessageOf<EInvalidDataCacheItemID>([&] {
                  m_Cache.SetValue(unknown, hint, TVariant::FromI4(1), CurrentFileTime(), 0xC0);
              }),
              expected);
    EXPECT_EQ(MessageOf<EInvalidDataCacheItemID>([&] {
                  m_Cache.WriteAttribute(unknown, hint, QStringLiteral("N"), QStringLiteral("v"));
              }),
              expected);
    // ReadAttribute accepts a literal 0 as its hint.
    EXPECT_EQ(MessageOf<EInvalidDataCacheItemID>(
                  [&] { m_Cache.ReadAttribute(unknown, 0, QStringLiteral("N")); }),
              expected);

    // None of the failed calls added an entry, a value or an attribute.
    ASSERT_EQ(m_Cache.Count(), 3);
    for (int i = 0; i < m_Cache.Count(); ++i) {
        EXPECT_TRUE(m_Cache.Items(i)->Value().IsEmpty());
        EXPECT_TRUE(m_Cache.Items(i)->Attributes().empty());
    }
}

TEST_F(TDataCacheTest, ValuesTravelThroughTheCacheAndMoveTheHint)
{
    int hint = 0;
    // Found by search from hint 0, which leaves the hint at 2 for the next call.
    m_Cache.SetValue(QStringLiteral("a"), hint, TVariant::FromString("Störung"), SomeTime, 0x18);
    EXPECT_EQ(hint, 2);

    int readHint = 0;
    const TDataCacheValue stored = m_Cache.GetValue(QStringLiteral("a"), readHint);
    EXPECT_EQ(readHint, 2);
    EXPECT_EQ(stored.Value, TVariant::FromString("Störung"));
    EXPECT_EQ(stored.Quality, 0x18);
    EXPECT_EQ(stored.TimeStamp, SomeTime);
    // Only the addressed entry changed.
    EXPECT_TRUE(m_Cache.Items(0)->Value().IsEmpty());
}

TEST_F(TDataCacheTest, FileTimeIsStoredAsTaggedLocalTimeOfTheSameMoment)
{
    const QDateTime moment(QDate(2026, 7, 1), QTime(10, 15, 30, 250), Qt::UTC);
    const FILETIME fileTime = QDateTimeToFileTime(moment);
    int hint = 0;
    // The FILETIME form converts the stamp to local time with its zone before storing it.
    m_Cache.SetValue(QStringLiteral("B"), hint, TVariant::FromI4(7), fileTime, 0xC0);

    const TZonedDateTime stored = m_Cache.Items(1)->TimeStamp();
    // Converting back to UTC must land within half a millisecond of the moment: 0.5 / MSecsPerDay
    // is half a millisecond in day units.
    EXPECT_EQ(stored, FileTimeToLocalWithTimeZone(fileTime));
    EXPECT_NEAR(LocalToUTC(stored), DateTimeFromQDateTime(moment), 0.5 / MSecsPerDay);
}

TEST_F(TDataCacheTest, RepeatedTimeStampsConvertLikeTheFirst)
{
    const FILETIME summer =
        QDateTimeToFileTime(QDateTime(QDate(2026, 7, 1), QTime(10, 0), Qt::UTC));
    const FILETIME winter =
        QDateTimeToFileTime(QDateTime(QDate(2026, 1, 1), QTime(10, 0), Qt::UTC));
    // Repeats and alternates a summer and a winter stamp; each result must equal a direct
    // FileTimeToLocalWithTimeZone, whatever was converted before.
    for (const FILETIME &stamp : {summer, summer, winter, summer, winter, winter})
        EXPECT_EQ(TDataCache::ConvertTimeStamp(stamp), FileTimeToLocalWithTimeZone(stamp));
    int hint = 0;
    // The same through SetValue on one entry, winter then summer.
    for (const FILETIME &stamp : {winter, summer}) {
        m_Cache.SetValue(QStringLiteral("B"), hint, TVariant::FromI4(7), stamp, 0xC0);
        EXPECT_EQ(m_Cache.Items(1)->TimeStamp(), FileTimeToLocalWithTimeZone(stamp));
    }
}

TEST_F(TDataCacheTest, ReadAttributeNeverMovesTheHintWhileWriteAttributeDoes)
{
    int hint = 0;
    m_Cache.WriteAttribute(QStringLiteral("a"), hint, QStringLiteral("Werte.Wert.DBState"),
                           QStringLiteral("OK"));
    EXPECT_EQ(hint, 2);

    int readHint = 0;
    // Read with the name in other case and a hint of 0, although "a" sits at 2.
    EXPECT_EQ(
        m_Cache.ReadAttribute(QStringLiteral("a"), readHint, QStringLiteral("werte.wert.dbstate")),
        QStringLiteral("OK"));
    // The hint is unchanged, so ReadAttribute does not write back the position it found.
    EXPECT_EQ(readHint, 0);

    // An empty value removes the attribute, as WriteAttribute on an item does.
    m_Cache.WriteAttribute(QStringLiteral("a"), hint, QStringLiteral("Werte.Wert.DBState"),
                           QString());
    EXPECT_FALSE(m_Cache.Items(2)->HasAttribute(QStringLiteral("Werte.Wert.DBState")));
}

TEST_F(TDataCacheTest, EntriesStayPutWhileTheCacheGrows)
{
    TDataCacheItem *first = m_Cache.Items(0);
    first->SetValue(TVariant::FromString("kept"), 0xC0, SomeTime);
    // 5000 adds make the cache grow many times while a pointer into it is held.
    for (int i = 0; i < 5000; ++i)
        m_Cache.Add(QStringLiteral("Item%1").arg(i));

    // Same pointer after growth: entries are not moved.
    EXPECT_EQ(m_Cache.Items(0), first);
    EXPECT_EQ(first->Value(), TVariant::FromString("kept"));
    // Item4000 sits at 4000 + 3 because the three setup entries come first; the hint is right and
    // so kept.
    int hint = 4000 + 3;
    EXPECT_EQ(m_Cache.FindItem(QStringLiteral("Item4000"), hint)->ID(), QStringLiteral("Item4000"));
    EXPECT_EQ(hint, 4003);
}

TEST_F(TDataCacheTest, ClearEmptiesTheCacheAndStaleHintsAreCorrected)
{
    int hint = 0;
    // Leaves the hint at 2, which is stale once Clear has run.
    m_Cache.FindItem(QStringLiteral("a"), hint);
    m_Cache.Clear();
    EXPECT_EQ(m_Cache.Count(), 0);
    EXPECT_THROW(m_Cache.FindItem(QStringLiteral("a"), hint), EInvalidDataCacheItemID);

    m_Cache.Add(QStringLiteral("a"));
    // Hint 2 lies past the end of the one-entry cache; FindItem corrects it to 0.
    hint = 2;
    EXPECT_EQ(m_Cache.FindItem(QStringLiteral("a"), hint), m_Cache.Items(0));
    EXPECT_EQ(hint, 0);
}

// Whether a thread of this process sleeps in the kernel, as one blocked on a lock does.
bool WaitsInKernel(pid_t thread)
{
    // Linux per-thread status file for the given thread ID.
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(thread));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The command name in parentheses may itself hold spaces or ')', so the state is found after
    // the last ')': one space, then the state letter, where 'S' means sleeping.
    const qsizetype name = text.lastIndexOf(')'); // the state follows the command name
    return name >= 0 && text.size() > name + 2 && text[name + 2] == 'S';
}

TEST_F(TDataCacheTest, LockIsReentrantAndKeepsOtherThreadsOut)
{
    std::atomic<pid_t> writerId = 0;
    std::atomic<bool> added = false;
    std::thread writer;
    {
        // std::scoped_lock takes the cache's own lock; the explicit Lock below takes it again on
        // this thread, which deadlocks unless the lock is reentrant.
        std::scoped_lock held(m_Cache);
        m_Cache.Lock(); // reentrant: operations below lock again on this thread
        writer = std::thread([&] {
            writerId = gettid();
            m_Cache.Add(QStringLiteral("late"));
            added = true;
        });
        // Until the writer waits in the kernel (for the lock) or got through.
        const QDeadlineTimer deadline(10000);
        // Stops when the writer got through, when it sleeps in the kernel as on a blocked lock, or
        // after 10 s.
        while (!added && !(writerId && WaitsInKernel(writerId)) && !deadline.hasExpired())
            std::this_thread::yield();
        // While this thread holds the lock the writer's Add must not have finished.
        EXPECT_FALSE(added);
        EXPECT_EQ(m_Cache.Count(), 3);
        EXPECT_FALSE(m_Cache.Exists(QStringLiteral("late")));
        // Balances the extra Lock; the writer can proceed only after scoped_lock also releases at
        // the end of the block.
        m_Cache.Unlock();
    }
    // Joined outside the block, after the lock is fully released, else the join would wait
    // forever.
    writer.join();
    EXPECT_EQ(m_Cache.Count(), 4);
}

TEST(TDataCacheConcurrencyTest, ConcurrentWritersLoseNothing)
{
    TDataCache cache;
    cache.Add(QStringLiteral("Shared"));
    constexpr int Threads = 4, PerThread = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            // Each thread keeps its hint across iterations while others add entries behind
            // "Shared", which stays at 0.
            int sharedHint = 0;
            for (int i = 0; i < PerThread; ++i) {
                int hint = 0;
                cache.Add(QStringLiteral("T%1.%2").arg(t).arg(i));
                cache.SetValue(QStringLiteral("Shared"), sharedHint,
                               TVariant::FromString(QStringLiteral("v%1").arg(i)), SomeTime, 0xC0);
                cache.WriteAttribute(QStringLiteral("Shared"), hint, QStringLiteral("N%1").arg(t),
                                     QString::number(i));
                cache.GetValue(QStringLiteral("Shared"), sharedHint);
            }
        });
    for (auto &thread : threads)
        thread.join();

    // 1 + 4 * 500 = 2001 entries, so no Add was lost.
    EXPECT_EQ(cache.Count(), 1 + Threads * PerThread);
    int hint = 0;
    for (int t = 0; t < Threads; ++t)
        EXPECT_EQ(cache.ReadAttribute(QStringLiteral("Shared"), hint, QStringLiteral("n%1").arg(t)),
                  QString::number(PerThread - 1));
    for (int t = 0; t < Threads; ++t)
        EXPECT_TRUE(cache.Exists(QStringLiteral("T%1.%2").arg(t).arg(PerThread - 1)));
}

// TSingletonDataCache

class TSingletonDataCacheTest : public ::testing::Test
{
protected:
    // Released after each test so the next one starts without an instance.
    void TearDown() override { TSingletonDataCache::ReleaseInstance(); }
};

TEST_F(TSingletonDataCacheTest, InstanceIsCreatedOnceAndReleasedToNil)
{
    // Request 0 only queries: nullptr before any Instance call.
    EXPECT_EQ(TSingletonDataCache::AccessInstance(0), nullptr);
    TSingletonDataCache *cache = TSingletonDataCache::Instance();
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(TSingletonDataCache::Instance(), cache);
    // Request 1 returns the instance that already exists.
    EXPECT_EQ(TSingletonDataCache::AccessInstance(1), cache);
    EXPECT_EQ(TSingletonDataCache::AccessInstance(0), cache);
    cache->Add(QStringLiteral("A"));

    // Release frees and unregisters; a second call finds nothing to free.
    TSingletonDataCache::ReleaseInstance();
    EXPECT_EQ(TSingletonDataCache::AccessInstance(0), nullptr);
    TSingletonDataCache::ReleaseInstance(); // nothing left to free

    // The next Instance is a new, empty cache.
    EXPECT_EQ(TSingletonDataCache::Instance()->Count(), 0);
}

TEST_F(TSingletonDataCacheTest, DestroyingTheInstanceByAnyPathUnregistersIt)
{
    // Deleting through a TDataCache pointer must still unregister the instance.
    std::unique_ptr<TDataCache> owner(TSingletonDataCache::Instance());
    owner->Add(QStringLiteral("A"));
    owner.reset(); // as a plain TDataCache
    EXPECT_EQ(TSingletonDataCache::AccessInstance(0), nullptr);
    EXPECT_EQ(TSingletonDataCache::Instance()->Count(), 0);
}

TEST_F(TSingletonDataCacheTest, ForgettingUnregistersWithoutFreeing)
{
    std::unique_ptr<TSingletonDataCache> forgotten(TSingletonDataCache::Instance());
    forgotten->Add(QStringLiteral("A"));
    // Request 2 unregisters the instance and returns nullptr, while the object lives on.
    EXPECT_EQ(TSingletonDataCache::AccessInstance(2), nullptr);
    EXPECT_EQ(TSingletonDataCache::AccessInstance(0), nullptr);
    EXPECT_TRUE(forgotten->Exists(QStringLiteral("A")));

    // Destroying a cache that is not registered leaves the registered one alone.
    TSingletonDataCache *current = TSingletonDataCache::Instance();
    // The forgotten cache is deleted while another is registered; that one stays registered.
    forgotten.reset();
    EXPECT_EQ(TSingletonDataCache::AccessInstance(0), current);
}

TEST_F(TSingletonDataCacheTest, IllegalRequestsRaise)
{
    TSingletonDataCache *current = TSingletonDataCache::Instance();
    // Requests outside 0 to 2 raise with the number in the text and leave the registered instance.
    for (const int request : {3, -1}) {
        EXPECT_EQ(MessageOf<Exception>([&] { TSingletonDataCache::AccessInstance(request); }),
                  QStringLiteral("Illegal request %1 in AccessInstance").arg(request));
    }
    EXPECT_EQ(TSingletonDataCache::AccessInstance(0), current);
}

TEST_F(TSingletonDataCacheTest, ThreadsRacingForTheFirstInstanceShareOne)
{
    constexpr int Threads = 8;
    std::vector<TSingletonDataCache *> seen(Threads);
    // The flag releases all threads together, so their first Instance calls overlap.
    std::atomic<bool> go = false;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            while (!go)
                std::this_thread::yield();
            seen[static_cast<std::size_t>(t)] = TSingletonDataCache::Instance();
        });
    go = true;
    for (auto &thread : threads)
        thread.join();
    // Every thread got the one registered instance.
    for (TSingletonDataCache *cache : seen)
        EXPECT_EQ(cache, TSingletonDataCache::AccessInstance(0));
}

} // namespace
