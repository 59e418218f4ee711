// A client-side deadline for the calls of one connection that wait for the database. Private to
// the folder.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace ado_detail {

// An open socket of the process: its descriptor and the inode that tells it apart from a later
// socket under the same descriptor number.
struct TSocketId
{
    int Fd = -1;
    ino_t Inode = 0;
    bool operator==(const TSocketId &) const = default;
};

// Every socket descriptor of the process, read from /proc/self/fd.
std::vector<TSocketId> ProcessSockets();

// The connected stream sockets in after that were not in before.
std::vector<TSocketId> NewStreamSockets(const std::vector<TSocketId> &before,
                                        const std::vector<TSocketId> &after);

// A server-side statement timeout does nothing when the server process itself no longer runs
// (stopped, frozen host, lost network without a reset): the driver then waits in recv for ever
// and with it the one thread that runs everything. The guard watches the calls of one
// connection from a thread of its own; a call that has not returned when its deadline passes has
// the connection's sockets shut down, which makes the blocked call return with an error. The
// guard works on duplicates of the driver's descriptors: shutdown(2) acts on the socket behind
// them, and the driver may close or reuse its own descriptor numbers at any time without the
// guard ever touching a wrong one. The guard thread touches nothing but its own state and those
// duplicates, and only under its mutex.
class TCallGuard
{
public:
    // Duplicates the descriptors of sockets; they are closed with the guard.
    TCallGuard(const std::vector<TSocketId> &sockets, std::chrono::milliseconds limit);
    ~TCallGuard();
    TCallGuard(const TCallGuard &) = delete;
    TCallGuard &operator=(const TCallGuard &) = delete;

    // Around one call: Arm before, Disarm after. Disarm tells whether the deadline passed and the
    // sockets were shut down during the call.
    void Arm();
    bool Disarm();

private:
    void Run();

    std::vector<int> m_Sockets; // the guard's own duplicates
    const std::chrono::milliseconds m_Limit;
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::chrono::steady_clock::time_point m_Deadline;
    bool m_Armed = false;
    bool m_Idle = false; // waiting without a deadline: Arm must wake it
    bool m_Fired = false;
    bool m_Stop = false;
    std::thread m_Thread;
};

} // namespace ado_detail
