#pragma once

#include <QtGlobal>

namespace voxlane::test {

// A loopback TCP port kept for one test for as long as this object lives. It is bound and never
// listening: the kernel hands it to no other socket that asks for a free port (another test's
// stand-in or server, in this process or in one running beside it), and a connection to it is
// refused while nothing of the test listens there. A server of the test can still listen on it:
// the stand-ins of tools/ and QTcpServer reuse the address, as this socket does.
//
// Use it where a test needs a port that stays its own: a stopped stand-in's port that must keep
// refusing, a closed server's port, a port handed to a server the test starts later.
class ReservedPort
{
public:
    ReservedPort();
    ~ReservedPort();
    ReservedPort(const ReservedPort &) = delete;
    ReservedPort &operator=(const ReservedPort &) = delete;

    // 0 when no port could be reserved.
    quint16 port() const { return m_port; }

private:
    int m_socket = -1;
    quint16 m_port = 0;
};

} // namespace voxlane::test
