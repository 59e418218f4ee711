// Window titles on X11: the xcb platform appends the application's display name to every title
// that does not already end with it, which the offscreen platform of the other tests never shows.
// The probe therefore runs on a real X server, under xvfb-run; without xvfb-run or xprop this
// test fails rather than being skipped (scripts/install-deps.sh installs both).
#include "AppTestSupport.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(WindowTitleTest, CaptionsAreShownUnderX11ExactlyAsSet)
{
    QTemporaryDir sandbox;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("TIDEWELL_REGISTRY_DIR"), sandbox.filePath("registry"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), sandbox.filePath("config"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), sandbox.filePath("state"));
    // In sanitizer builds: on xcb, libdbus keeps an allocation until exit that the leak check
    // reports, and libxkbcommon-x11 hands strndup a keymap name that is not terminated within
    // its buffer, which strict string checks report; both are the system libraries', and the
    // windows themselves are checked by the offscreen tests.
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS")) +
                           QStringLiteral(":detect_leaks=0:strict_string_checks=0"));
    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral("xvfb-run"),
                {QStringLiteral("-a"), QStringLiteral("-s"),
                 QStringLiteral("-screen 0 1280x1024x24"), QStringLiteral(TIDEWELL_TITLE_PROBE),
                 QStringLiteral(TIDEWELL_SCREENSHOT_DIR)});
    ASSERT_TRUE(probe.waitForStarted()) << "xvfb-run is missing: run scripts/install-deps.sh";
    ASSERT_TRUE(probe.waitForFinished(100000));
    const QString errors = QString::fromLocal8Bit(probe.readAllStandardError());
    ASSERT_EQ(probe.exitStatus(), QProcess::NormalExit) << errors.toStdString();
    EXPECT_EQ(probe.exitCode(), 0) << errors.toStdString();

    const QStringList lines =
        QString::fromUtf8(probe.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4) << errors.toStdString();
    const char *const captions[] = {"Anlage 3", "Bitte warten...", "Bitte warten...",
                                    "Kestrom Tidewell"};
    for (int i = 0; i < 4; ++i) {
        const QStringList fields = lines[i].split(u'\t');
        ASSERT_EQ(fields.size(), 2) << lines[i].toStdString();
        EXPECT_EQ(fields[0], QString::fromUtf8(captions[i]));
        EXPECT_EQ(fields[1], fields[0]) << "the X server shows another title than the window's";
    }
}
