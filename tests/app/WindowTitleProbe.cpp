// Shows the main window with a caption of its own, both progress windows and the alert window on
// the platform it is started with (X11 under xvfb-run), as the program does, and prints each
// window's caption and the title the window system holds for it (_NET_WM_NAME read back with
// xprop), one "caption<TAB>title" line per window. With a folder as argument it also saves a
// picture of the screen there.
#include "app/MainForm.h"
#include "app/Startup.h"
#include "app/TidewellApplication.h"
#include "cache/xDataCache.h"
#include "editor/xfrmADOShowActivityDlg.h"
#include "editor/xfrmShowActivityDlg.h"
#include "settings/xCommon.h"
#include "windows/xAlertWin.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTextStream>

namespace {

// The title as the window system has it; empty until the property has arrived there.
QString SystemTitle(const QWidget &window)
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window.winId()),
                                          QStringLiteral("_NET_WM_NAME")});
    if (!xprop.waitForFinished(10000))
        return QString();
    static const QRegularExpression value(QStringLiteral("= \"(.*)\"\\s*$"));
    const auto match = value.match(QString::fromUtf8(xprop.readAllStandardOutput()));
    return match.hasMatch() ? match.captured(1) : QString();
}

// Prints "caption<TAB>title" for each window; false when a title never reached the server.
bool ReportTitles(const QList<QWidget *> &windows)
{
    bool complete = true;
    QTextStream out(stdout);
    for (const QWidget *window : windows) {
        QString title;
        // The property reaches the server once the connection is flushed.
        const QDeadlineTimer deadline(20000);
        while (title.isEmpty() && !deadline.hasExpired()) {
            QApplication::processEvents();
            title = SystemTitle(*window);
        }
        out << window->windowTitle() << '\t' << title << '\n';
        complete = complete && !title.isEmpty();
    }
    return complete;
}

void SaveScreen(const QString &folder)
{
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return;
    // Let every window paint before the screen is taken.
    const QDeadlineTimer painted(500);
    while (!painted.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    QGuiApplication::primaryScreen()->grabWindow(0).save(
        QDir(folder).filePath(QStringLiteral("X11Titles.png")));
}

} // namespace

int main(int argc, char **argv)
{
    TTidewellApplication app(argc, argv);
    if (QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty()) {
        QTextStream(stderr) << "xprop is missing (x11-utils): run scripts/install-deps.sh\n";
        return 2;
    }
    SetApplicationTitle();
    TConfiguration &settings = CreateConfiguration();
    settings.UseUserDefinedWindowCaption = true;
    settings.UserDefinedWindowCaption = QStringLiteral("Anlage 3");
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();

    bool complete = false;
    {
        TDataCache cache;
        TMainForm form(&cache);
        form.UpdateCaption();
        form.show();
        TAlertForm alerts;
        alerts.show();
        // Both progress windows up at once, each in its modal run as while a document starts.
        TShowActivityDlg items(&form);
        items.move(40, 120);
        TADOShowActivityDlg tables(&form);
        tables.move(440, 120);
        tables.OnExecute = [&] {
            complete = ReportTitles({&form, &items, &tables, &alerts});
            SaveScreen(folder);
        };
        items.OnExecute = [&] { tables.ShowModal(); };
        items.ShowModal();
    }
    FreeConfiguration();
    return complete ? 0 : 1;
}
