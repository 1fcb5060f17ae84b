// The loopback frame server and the shared camera files, over real sockets. The server listens
// on the port named by VOXLANE_CAMERA_FRAME_PORT (a free port chosen here), so the tests never
// meet a running program on 49327.

#include "CaptionTestSupport.h"
#include "EventLoopWait.h"
#include "ReservedPort.h"

#include "caption/CaptionCameraContainer.h"
#include "caption/CaptionCameraFrameServer.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <sys/socket.h>
#include <sys/stat.h>

using namespace std::chrono_literals;

namespace voxlane::test {
namespace {

// Runs the loopback frame server on a reserved port and talks to it as real clients do, through
// raw sockets and curl. The fixture names the port in the environment, then creates and starts the
// server and waits until it listens. Most tests publish a PNG, send request bytes through a helper
// that reads until the server closes the connection, and compare the whole answer byte for byte.
// The last tests cover a port that is taken at first, and the frame and heartbeat files in the
// shared folder.
QByteArray pngOf(const QColor &colour)
{
    QImage image(1280, 720, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class CaptionCameraFrameServerTest : public CaptionTest
{
protected:
    void SetUp() override
    {
        CaptionTest::SetUp();
        // A port of this test's own: no server of another test takes it meanwhile.
        m_port = m_reserved.port();
        ASSERT_NE(m_port, 0);
        qputenv("VOXLANE_CAMERA_FRAME_PORT", QByteArray::number(m_port));
        // The variable has to be set before this point, and the next check confirms that the new
        // server took its port from there.
        m_server = std::make_unique<CaptionCameraFrameServer>();
        ASSERT_EQ(m_server->listeningPort(), m_port);
        m_server->startIfNeeded();
        ASSERT_TRUE(waitUntil([&] { return m_server->isListening(); }));
    }
    void TearDown() override
    {
        m_server.reset();
        qunsetenv("VOXLANE_CAMERA_FRAME_PORT");
    }

    QByteArray host() const { return "127.0.0.1:" + QByteArray::number(m_port); }

    // Sends the pieces (one write each, a short pause between them) and returns all the server
    // sent until it closed the connection; `closed` tells whether it did within the limit.
    QByteArray exchange(const QList<QByteArray> &pieces, bool halfClose = false, bool *closed = nullptr,
                        std::chrono::milliseconds limit = 10s)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_port);
        EXPECT_TRUE(socket.waitForConnected(5000));
        for (const QByteArray &piece : pieces) {
            socket.write(piece);
            socket.flush();
            // TCP keeps no boundaries between writes. The pause makes it likely that the server
            // reads the pieces separately and has to join them itself.
            runEventsFor(50ms);
        }
        // Ends the sending direction alone. The socket can still receive, so an answer sent to a
        // half-closed peer would show up in the result.
        if (halfClose)
            ::shutdown(int(socket.socketDescriptor()), SHUT_WR);
        QByteArray received;
        const bool ended = waitUntil(
            [&] {
                received += socket.readAll();
                return socket.state() == QAbstractSocket::UnconnectedState;
            },
            limit);
        // Picks up bytes that came in after the last poll, also when the wait ran into its limit.
        received += socket.readAll();
        if (closed)
            *closed = ended;
        return received;
    }

    QByteArray request(const QByteArray &hostHeader) const
    {
        return "GET / HTTP/1.1\r\nHost: " + hostHeader + "\r\nUser-Agent: test\r\n\r\n";
    }

    ReservedPort m_reserved;
    quint16 m_port = 0;
    std::unique_ptr<CaptionCameraFrameServer> m_server;
};

TEST_F(CaptionCameraFrameServerTest, NoContentBeforeTheFirstFrameThenTheNewestFrameToAnyRequest)
{
    bool closed = false;
    EXPECT_EQ(exchange({request(host())}, false, &closed),
              QByteArray("HTTP/1.1 204 No Content\r\nContent-Type: image/png\r\nContent-Length: 0\r\n"
                         "Cache-Control: no-store\r\nConnection: close\r\n\r\n"));
    EXPECT_TRUE(closed);

    const QByteArray first = pngOf(Qt::red);
    const QByteArray second = pngOf(Qt::blue);
    m_server->updateLatestFrame(first);
    m_server->updateLatestFrame(second);
    // The length is that of the second PNG: the first was replaced before anyone asked for it.
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: "
                            + QByteArray::number(second.size())
                            + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
    // Any method and path, the empty line split over two pieces, a name in either case.
    EXPECT_EQ(exchange({"POST /whatever HTTP/1.0\r\nhost: LOCALHOST:" + QByteArray::number(m_port) + "\r", "\n\r\n"}),
              head + second);
    // The request line has no path or version, and the host value has spaces on both sides. The
    // frame still comes, so the answer depends on the Host value and not on a well-formed request
    // line.
    EXPECT_EQ(exchange({"BREW\r\nHost:   " + host() + "  \r\n\r\n"}), head + second);
    // 8192 bytes without an empty line are answered.
    QByteArray longHead = "GET / HTTP/1.1\r\nHost: " + host() + "\r\nX-Padding: ";
    // Fills the head to exactly 8192 bytes. With a five-digit port the text before the padding is
    // 50 bytes long, so 8142 letters follow. The pieces are then 5000 and 3192 bytes, and the
    // limit is reached only with the second.
    longHead += QByteArray(8192 - longHead.size(), 'a');
    EXPECT_EQ(exchange({longHead.left(5000), longHead.mid(5000)}), head + second);
}

TEST_F(CaptionCameraFrameServerTest, RequestsForAnotherHostGetNoFrame)
{
    m_server->updateLatestFrame(pngOf(Qt::green));
    const QByteArray misdirected = "HTTP/1.1 421 Misdirected Request\r\nContent-Length: 0\r\n"
                                   "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
    const QByteArray port = QByteArray::number(m_port);
    // In turn: a foreign name with the right port, the right address without a port, the right
    // address with a wrong port, no Host header, and a matching Host followed by a foreign one.
    // The last shows that one good header does not outweigh a bad one.
    for (const QByteArray &sent : {request("evil.example:" + port), request("127.0.0.1"), request("127.0.0.1:1"),
                                   QByteArray("GET / HTTP/1.1\r\n\r\n"),
                                   "GET / HTTP/1.1\r\nHost: " + host() + "\r\nHost: evil.example\r\n\r\n"}) {
        SCOPED_TRACE(sent.toStdString());
        EXPECT_EQ(exchange({sent}), misdirected);
    }
    // Long heads without the header get the refusal too, once 8192 bytes have come.
    EXPECT_EQ(exchange({QByteArray(8192, 'x')}), misdirected);
}

TEST_F(CaptionCameraFrameServerTest, PeersThatCloseEarlyGetNothingAndSilentOnesAreClosed)
{
    m_server->updateLatestFrame(pngOf(Qt::green));
    bool closed = false;
    // 100 bytes hold no empty line and stay below 8192, so the request is still incomplete when
    // the peer stops sending. The connection then closes without even a 421.
    EXPECT_EQ(exchange({QByteArray(100, 'x')}, true, &closed), QByteArray());
    EXPECT_TRUE(closed);

    // Nothing sent: the server closes the connection after a few seconds.
    const QDateTime started = QDateTime::currentDateTimeUtc();
    // The limit is raised from 10 to 15 seconds to leave room for the server's own timeout.
    // Together with the check below, the close has to come between about 4 and 15 seconds after
    // the start.
    EXPECT_EQ(exchange({}, false, &closed, 15s), QByteArray());
    EXPECT_TRUE(closed);
    EXPECT_GE(started.msecsTo(QDateTime::currentDateTimeUtc()), 4000);
}

TEST_F(CaptionCameraFrameServerTest, CurlGetsTheExactHeadAndACompletePNG)
{
    const QByteArray png = pngOf(Qt::black);
    m_server->updateLatestFrame(png);
    QProcess curl;
    // -i puts the response head in front of the body in the output. By itself curl sends the
    // address and port from the URL as Host, which is the form the server accepts.
    curl.start(QStringLiteral("curl"), {QStringLiteral("-si"), QStringLiteral("http://127.0.0.1:%1/").arg(m_port)});
    ASSERT_TRUE(curl.waitForFinished(10000));
    const QByteArray answer = curl.readAllStandardOutput();
    // Skips the four bytes of the empty line. If it were missing, indexOf would give -1 and the
    // head would be cut to 3 bytes, so the comparison below would fail.
    const qsizetype bodyStart = answer.indexOf("\r\n\r\n") + 4;
    EXPECT_EQ(answer.left(bodyStart), "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: "
                                          + QByteArray::number(png.size())
                                          + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n");
    const QImage decoded = QImage::fromData(answer.mid(bodyStart), "PNG");
    EXPECT_EQ(decoded.size(), QSize(1280, 720));

    // Through another name the page gets nothing of the frame.
    curl.start(QStringLiteral("curl"), {QStringLiteral("-si"), QStringLiteral("-H"), QStringLiteral("Host: rebound.example:49327"),
                                        QStringLiteral("http://127.0.0.1:%1/").arg(m_port)});
    ASSERT_TRUE(curl.waitForFinished(10000));
    EXPECT_TRUE(curl.readAllStandardOutput().startsWith("HTTP/1.1 421 Misdirected Request\r\n"));
}

TEST_F(CaptionCameraFrameServerTest, APortInUseIsTriedAgainByTheNextStart)
{
    // The fixture's server already listens on this port and has to let go of it before the
    // occupant can take it.
    m_server.reset();
    QTcpServer occupant;
    ASSERT_TRUE(occupant.listen(QHostAddress::LocalHost, m_port));
    CaptionCameraFrameServer server;
    server.startIfNeeded();
    runEventsFor(300ms); // for a start that would try the port again by itself
    EXPECT_FALSE(server.isListening());
    occupant.close();
    server.updateLatestFrame(pngOf(Qt::white));
    // The same object is started a second time, so a failed start must not leave it believing that
    // it has been started.
    server.startIfNeeded();
    ASSERT_TRUE(waitUntil([&] { return server.isListening(); }));
}

TEST_F(CaptionCameraFrameServerTest, TheSharedFolderIsPrivateAndTheHeartbeatMovesEverySecond)
{
    ASSERT_TRUE(writeCameraFrameFile(pngOf(Qt::red)));
    struct stat folder {};
    ASSERT_EQ(::stat(QFile::encodeName(containerPath()).constData(), &folder), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions: full access for
    // the owner, none for group and others.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    QFile frame(containerPath() + QStringLiteral("/VoxlaneCameraFrame.png"));
    ASSERT_TRUE(frame.open(QIODevice::ReadOnly));
    EXPECT_EQ(frame.readAll(), pngOf(Qt::red));

    const QString heartbeat = containerPath() + QStringLiteral("/VoxlaneCameraHeartbeat");
    // Writing a frame must not create the heartbeat file. After start() it has to exist at once,
    // since no events run before the next check.
    EXPECT_FALSE(QFileInfo::exists(heartbeat));
    CaptionCameraHeartbeat beat;
    beat.start();
    ASSERT_TRUE(QFileInfo::exists(heartbeat));
    EXPECT_EQ(QFileInfo(heartbeat).size(), 0);
    QList<QDateTime> times{QFileInfo(heartbeat).lastModified()};
    for (int i = 0; i < 2; ++i) {
        // Slightly longer than the one-second beat, so at least one beat falls into each round and
        // the modification time must move on. The file stays empty: the time alone is the signal.
        runEventsFor(1100ms);
        times.append(QFileInfo(heartbeat).lastModified());
        EXPECT_GT(times.last(), times[times.size() - 2]);
        EXPECT_EQ(QFileInfo(heartbeat).size(), 0);
    }
    beat.stop();
    runEventsFor(1200ms); // past the next beat of a heartbeat not stopped
    EXPECT_EQ(QFileInfo(heartbeat).lastModified(), times.last());
}

} // namespace
} // namespace voxlane::test
