/*
 * Finds the sockets a connection opened and runs the watchdog thread that shuts them down when a
 * guarded call outlives its deadline. ProcessSockets snapshots the socket descriptors, and
 * NewStreamSockets compares two snapshots, before and after a connect, keeping only the new
 * connected stream sockets. TCallGuard duplicates those sockets and starts Run on a thread of its
 * own. Arm and Disarm bracket each call under the shared mutex. Run sleeps while idle, waits for
 * the deadline while armed and, once the deadline passes, sets m_Fired and shuts the duplicates
 * down; the destructor stops and joins the thread before closing them.
 */
#include "platform/ado/CallGuard.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ado_detail {

std::vector<TSocketId> ProcessSockets()
{
    std::vector<TSocketId> sockets;
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        return sockets;
    // The directory stream has a descriptor of its own, which shows up in /proc/self/fd while it
    // is read; it is skipped.
    const int own = ::dirfd(dir);
    while (const dirent *entry = ::readdir(dir)) {
        char *end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Entries such as "." and ".." do not parse as a whole number and are skipped.
        if (end == entry->d_name || *end != '\0' || fd == own)
            continue;
        struct stat info
        {
        };
        // The inode from fstat makes a descriptor number that was later reused by another socket
        // compare unequal to this one.
        if (::fstat(int(fd), &info) == 0 && S_ISSOCK(info.st_mode))
            sockets.push_back({int(fd), info.st_ino});
    }
    ::closedir(dir);
    return sockets;
}

std::vector<TSocketId> NewStreamSockets(const std::vector<TSocketId> &before,
                                        const std::vector<TSocketId> &after)
{
    std::vector<TSocketId> added;
    for (const TSocketId &socket : after) {
        // A socket counts as old only when both its descriptor and its inode match an entry of
        // before.
        if (std::find(before.begin(), before.end(), socket) != before.end())
            continue;
        // A datagram socket (a name lookup, syslog) or a listening one is no database link.
        int type = 0;
        int listening = 0;
        socklen_t length = sizeof type;
        if (::getsockopt(socket.Fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 ||
            type != SOCK_STREAM)
            continue;
        length = sizeof listening;
        if (::getsockopt(socket.Fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 &&
            listening)
            continue;
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        // getpeername fails on a socket with no connected peer, so unconnected sockets are
        // dropped.
        if (::getpeername(socket.Fd, reinterpret_cast<sockaddr *>(&peer), &peerLength) != 0)
            continue;
        added.push_back(socket);
    }
    return added;
}

TCallGuard::TCallGuard(const std::vector<TSocketId> &sockets, std::chrono::milliseconds limit)
    : m_Limit(limit)
{
    for (const TSocketId &socket : sockets)
        if (const int copy = ::fcntl(socket.Fd, F_DUPFD_CLOEXEC, 0); copy >= 0)
            m_Sockets.push_back(copy);
    // The thread starts only after m_Sockets is filled, so Run sees the complete list; it runs
    // until the destructor sets m_Stop.
    m_Thread = std::thread([this] { Run(); });
}

TCallGuard::~TCallGuard()
{
    {
        std::lock_guard lock(m_Mutex);
        // m_Stop is set under the mutex, so Run cannot test it and only then start waiting after
        // the notification was sent, which would block the join below.
        m_Stop = true;
    }
    m_Wake.notify_one();
    m_Thread.join();
    for (const int socket : m_Sockets)
        ::close(socket);
}

void TCallGuard::Arm()
{
    std::lock_guard lock(m_Mutex);
    m_Armed = true;
    // Example: with a limit of 32 s, a call armed at time t fires once the steady clock passes t +
    // 32 s.
    m_Deadline = std::chrono::steady_clock::now() + m_Limit;
    // A guard that waits for a deadline wakes by itself and sees the new one; only an idle
    // guard needs waking, so a busy connection costs no system call per statement.
    if (m_Idle)
        m_Wake.notify_one();
}

bool TCallGuard::Disarm()
{
    std::lock_guard lock(m_Mutex);
    m_Armed = false;
    return m_Fired;
}

void TCallGuard::Run()
{
    std::unique_lock lock(m_Mutex);
    while (!m_Stop) {
        // Idle both while disarmed and after firing; a plain wait may also wake spuriously, and
        // the loop then checks the state again.
        if (!m_Armed || m_Fired) {
            m_Idle = true;
            m_Wake.wait(lock);
            m_Idle = false;
        } else if (std::chrono::steady_clock::now() < m_Deadline) {
            // wait_until releases the mutex while waiting, so Arm can move the deadline and Disarm
            // can clear m_Armed; the loop re-evaluates after every wakeup.
            m_Wake.wait_until(lock, m_Deadline);
        } else {
            // shutdown acts on the socket shared with the driver's descriptor, so a recv blocked
            // in the driver returns with an error; the mutex is held meanwhile, so a Disarm that
            // follows sees m_Fired.
            m_Fired = true;
            for (const int socket : m_Sockets)
                ::shutdown(socket, SHUT_RDWR);
        }
    }
}

} // namespace ado_detail
