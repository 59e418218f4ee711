// The start-up and shut-down of the desktop program: settings, event logger, the splash window,
// the start-up document and its hand-over to the main window.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>

class TClock;
class TConfiguration;
class TDataCache;
class TTDWDocument;
class TTidewellApplication;

// The document to start with: the file named on the command line when there is one (nothing when
// it does not exist), else the last document when the settings ask for it. Load errors are logged
// and give nothing.
std::unique_ptr<TTDWDocument>
LoadStartupDocument(const QString &argument, const TConfiguration &settings, TDataCache *dataCache);

// Names the application "Tidewell" without touching any window's caption: the name is not made
// the display name, which the X11 platform would append to every title.
void SetApplicationTitle();

// Waits without processing messages until ms have passed since start (ticks of the clock).
void WaitForStep(TClock &clock, std::int64_t start, std::int64_t ms = 250);

// Makes the core's connection dialogs real windows: the data link dialog for building a
// connection string and the connection editor after a failed connection.
void InstallConnectionDialogs();

// The whole program run; returns the exit code.
int RunTidewell(TTidewellApplication &app);
