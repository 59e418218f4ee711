/*
 * Tests the zoned time helpers: rounding a bias in minutes to quarter hours, taking the current
 * time or a file time together with the local zone's bias, and turning such a value back into UTC
 * with the bias it carries. The zone tests switch the process zone through the TZ variable with
 * ScopedTimeZone. They first check that the zone's data is installed, so a missing zone database
 * fails with a hint instead of a wrong offset. Expected biases come from QTimeZone for the present
 * moment, so a daylight-saving zone expects the offset in force now.
 */
#include "settings/ZonedDateTime.h"

#include <QFile>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <memory>

namespace {

// Switches the process's local time zone and puts the previous one back.
class ScopedTimeZone
{
public:
    // The previous state is captured before TZ is overwritten, and tzset makes the C library
    // reread TZ so local-time conversions see the new zone at once.
    explicit ScopedTimeZone(const QByteArray &zone)
        : m_HadPrevious(qEnvironmentVariableIsSet("TZ")), m_Previous(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~ScopedTimeZone()
    {
        // An absent TZ and an empty TZ are not the same to the C library, so the variable is
        // removed rather than set empty when it was not there before.
        if (m_HadPrevious)
            qputenv("TZ", m_Previous);
        else
            qunsetenv("TZ");
        tzset();
    }
    // Copies are deleted so that exactly one object puts the environment back.
    ScopedTimeZone(const ScopedTimeZone &) = delete;
    ScopedTimeZone &operator=(const ScopedTimeZone &) = delete;

private:
    bool m_HadPrevious;
    QByteArray m_Previous;
};

const char *const MissingZone = " is not installed: scripts/install-deps.sh installs tzdata";

// Both the zone file under TZDIR (or the default zoneinfo folder) and Qt's own lookup must accept
// the id.
bool ZoneInstalled(const QByteArray &zone)
{
    const QByteArray dir =
        qEnvironmentVariableIsSet("TZDIR") ? qgetenv("TZDIR") : QByteArray("/usr/share/zoneinfo");
    return QFile::exists(QString::fromLatin1(dir + '/' + zone)) && QTimeZone(zone).isValid();
}

// UTC minus local time in quarter hours, from the zone database rather than the local clock.
int ExpectedBiasQuarters(const QByteArray &zone)
{
    // offsetFromUtc is local minus UTC in seconds, so the sign is flipped: Asia/Kolkata at +19800
    // s gives -19800 / 900 = -22 quarters.
    return -QTimeZone(zone).offsetFromUtc(QDateTime::currentDateTimeUtc()) / (15 * 60);
}

qint64 ToMSecs(TDateTime value)
{
    // TDateTime counts days in a double; rounding to whole milliseconds keeps tiny floating errors
    // from breaking equality checks.
    return std::llround(value * MSecsPerDay);
}

TEST(ZonedDateTimeTest, BiasIsRoundedToQuarterHours)
{
    struct Case
    {
        int minutes;
        int quarters;
    };
    // Rounding goes to the nearest quarter hour, with 7.5 minutes as the boundary: 7 gives 0, 8
    // gives 1, 22 gives 1, 23 gives 2, and the signs mirror.
    const Case cases[] = {{0, 0},    {60, 4},     {-60, -4},   {-120, -8}, {-330, -22},
                          {210, 14}, {-345, -23}, {-840, -56}, {7, 0},     {8, 1},
                          {-8, -1},  {22, 1},     {23, 2},     {-23, -2}};
    for (const Case &c : cases)
        EXPECT_EQ(BiasToQuarters(c.minutes), c.quarters) << c.minutes;
}

// Zones with whole-hour, half-hour, negative and daylight-saving offsets.
class ZonedDateTimeInZoneTest : public ::testing::TestWithParam<const char *>
{
protected:
    void SetUp() override
    {
        // Failing here stops the test before the process zone is touched.
        ASSERT_TRUE(ZoneInstalled(GetParam())) << "time zone " << GetParam() << MissingZone;
        m_Zone = std::make_unique<ScopedTimeZone>(GetParam());
    }
    void TearDown() override { m_Zone.reset(); }

    std::unique_ptr<ScopedTimeZone> m_Zone;
};

TEST_P(ZonedDateTimeInZoneTest, NowCarriesTheCurrentBiasAndGivesBackTheUtcMoment)
{
    // The UTC moment recovered from the zoned value must fall between the two readings taken
    // around it.
    const TDateTime before = DateTimeFromQDateTime(QDateTime::currentDateTimeUtc());
    const TZonedDateTime now = NowWithTimeZone();
    const TDateTime after = DateTimeFromQDateTime(QDateTime::currentDateTimeUtc());

    EXPECT_EQ(now.BiasQuarters, ExpectedBiasQuarters(GetParam()));
    EXPECT_LE(ToMSecs(before), ToMSecs(LocalToUTC(now)));
    EXPECT_LE(ToMSecs(LocalToUTC(now)), ToMSecs(after));
}

TEST_P(ZonedDateTimeInZoneTest, FileTimeBecomesLocalTimeOfTheSameMoment)
{
    const int bias = ExpectedBiasQuarters(GetParam());
    for (const QDateTime &utc : {QDateTime(QDate(2026, 1, 15), QTime(12, 0), Qt::UTC),
                                 QDateTime(QDate(2026, 7, 15), QTime(23, 59, 59, 999), Qt::UTC),
                                 QDateTime(QDate(2025, 3, 30), QTime(0, 30, 0, 125), Qt::UTC),
                                 QDateTime(QDate(1999, 12, 31), QTime(22, 0), Qt::UTC)}) {
        SCOPED_TRACE(utc.toString(Qt::ISODateWithMs).toStdString());
        // Ticks finer than a millisecond are dropped, not rounded.
        const FILETIME fileTime =
            UInt64ToFileTime(FileTimeToUInt64(QDateTimeToFileTime(utc)) + 9999);

        const TZonedDateTime local = FileTimeToLocalWithTimeZone(fileTime);

        // Shifted by the bias in force now, whatever the season of the time stamp.
        EXPECT_EQ(local.BiasQuarters, bias);
        // Local time is UTC minus the bias: Asia/Kolkata with -22 quarters adds 19800 seconds.
        const QDateTime wallClock = utc.addSecs(-bias * 15 * 60);
        EXPECT_EQ(ToMSecs(local.Local), ToMSecs(DateTimeFromQDateTime(wallClock)));
        // The local value read back as a UTC-labelled QDateTime must match the wall clock to the
        // millisecond.
        EXPECT_EQ(DateTimeToQDateTime(local.Local, Qt::UTC), wallClock);
        EXPECT_EQ(ToMSecs(LocalToUTC(local)), ToMSecs(DateTimeFromQDateTime(utc)));
    }
}

INSTANTIATE_TEST_SUITE_P(Zones, ZonedDateTimeInZoneTest,
                         ::testing::Values("UTC", "Asia/Kolkata", "Europe/Berlin",
                                           "America/St_Johns"),
                         [](const auto &info) {
                             // Test parameter names may hold only letters, digits and underscores,
                             // so "Asia/Kolkata" becomes "Asia_Kolkata".
                             QByteArray name(info.param);
                             return name.replace('/', '_').toStdString();
                         });

TEST(ZonedDateTimeTest, TaggedTimesConvertWithTheirOwnBiasAfterTheZoneChanged)
{
    for (const char *zone : {"Asia/Kolkata", "America/St_Johns"})
        ASSERT_TRUE(ZoneInstalled(zone)) << "time zone " << zone << MissingZone;
    const QDateTime utc(QDate(2026, 12, 11), QTime(8, 0, 0, 5), Qt::UTC);
    TZonedDateTime taken;
    {
        ScopedTimeZone kolkata("Asia/Kolkata");
        // The value is taken while the process is in Asia/Kolkata and keeps that bias of -22
        // quarters.
        taken = FileTimeToLocalWithTimeZone(QDateTimeToFileTime(utc));
    }
    // Converting under America/St_Johns must still use the stored bias and not the zone now in
    // force.
    ScopedTimeZone stJohns("America/St_Johns");
    EXPECT_EQ(taken.BiasQuarters, -22);
    EXPECT_EQ(ToMSecs(LocalToUTC(taken)), ToMSecs(DateTimeFromQDateTime(utc)));
}

} // namespace
