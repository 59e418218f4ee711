// What the ODBC driver manager has installed: the data sources (DSNs) and the drivers, for the
// windows that let a user build a connection string.
#pragma once

#include <QString>
#include <vector>

struct TOdbcEntry
{
    QString Name;
    // The driver of a data source; the description a driver was registered with.
    QString Description;
};

// The user's and the system's data sources, sorted by name without regard to case. Raises
// EADOError when the driver manager cannot be reached.
std::vector<TOdbcEntry> OdbcDataSources();
// The installed drivers, sorted by name without regard to case; raises as OdbcDataSources.
std::vector<TOdbcEntry> OdbcDrivers();
