#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Tidewell needs.
# Idempotent and quick when everything is present; safe to call from the README and CI.
set -euo pipefail

# python3 runs the build's include check, clang-format the format check, tzdata gives the
# time-zone tests their zones, sqlite3 is the demo's shell, xvfb-run (with xauth) and xprop
# (x11-utils) show the window titles as X11 has them.
packages=(
    build-essential cmake ninja-build ccache pkg-config python3 clang-format
    qt6-base-dev qt6-base-dev-tools
    libgtest-dev libgmock-dev libbenchmark-dev
    unixodbc-dev libsqlite3-dev libsqliteodbc odbc-postgresql postgresql libpq-dev sqlite3
    nettle-dev tzdata
    xvfb xauth x11-utils
)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
    exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
    sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive

# Another package manager (an unattended upgrade, a second terminal) may hold a lock of apt or
# dpkg. apt itself waits for the dpkg lock; the lists and archive locks it does not wait for, so
# a failure on a lock is retried until the time limit has passed.
lock_timeout=${TIDEWELL_APT_LOCK_TIMEOUT:-600}
apt_get() {
    local deadline=$((SECONDS + lock_timeout)) errors rc announced=0
    errors=$(mktemp)
    while true; do
        rc=0
        "${sudo_cmd[@]}" apt-get -q -o "DPkg::Lock::Timeout=$lock_timeout" "$@" 2>"$errors" || rc=$?
        cat "$errors" >&2
        if ((rc == 0)) || ! grep -qE 'Could not get lock|Unable to (acquire|lock)' "$errors"; then
            rm -f "$errors"
            return "$rc"
        fi
        if ((SECONDS >= deadline)); then
            echo "install-deps.sh: another package manager still holds the lock after" \
                "$lock_timeout s; let it finish and run this script again" \
                "(TIDEWELL_APT_LOCK_TIMEOUT sets the limit in seconds)." >&2
            rm -f "$errors"
            return "$rc"
        fi
        if ((announced == 0)); then
            echo "Another package manager holds the lock; waiting up to $lock_timeout s..." >&2
            announced=1
        fi
        sleep 5
    done
}

apt_get update
apt_get install -y --no-install-recommends "${missing[@]}"
