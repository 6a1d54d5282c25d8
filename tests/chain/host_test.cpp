// SPDX-License-Identifier: LGPL-2.1-or-later

// The reference host as a person or a script uses it: what it prints where, how it ends, and that it does no harm. It
// runs on an emulated computer with one stick; the virtual machine is a SPICE server in this process, or QEMU.

#include "chain/chain.h"
#include "reference/client/address.h"
#include "reference/client/spicesession.h"
#include "support/spiceserver.h"
#include "support/waitfor.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <array>
#include <functional>
#include <map>
#include <set>
#include <utility>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <usbredirproto.h>

namespace {

const QString Id = QStringLiteral("1-1:11");
const std::string OurPort = "org.devredir.usb.0";
const std::string PortOfOthers = "org.spice-space.webdav.0";
const QByteArray Secret = "geheim";

/// One run of the host, which is over unless it has been asked to stay.
class HostRun
{
public:
    explicit HostRun(const QStringList &arguments, const QByteArray &input = {}, const QString &stickOptions = {},
                     const QString &host = QStringLiteral(DEVREDIR_HOST))
    {
        QFile image(m_directory.filePath(QStringLiteral("stick")));
        image.open(QIODevice::WriteOnly);
        image.resize(65536);
        m_process.start(
            QStringLiteral("umockdev-wrapper"),
            QStringList{QStringLiteral(USBWORLD), QStringLiteral("--stick"),
                        QStringLiteral("1-1=") + image.fileName() + QStringLiteral(",serial=11") + stickOptions,
                        QStringLiteral("--"), host}
                + arguments);
        m_process.write(input);
        m_time.start();
    }

    ~HostRun()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

    void ask(const QByteArray &request) { m_process.write(request); }

    /// Waits until it has printed \a text, on any stream.
    bool prints(const QByteArray &text)
    {
        return waitFor([&] {
            read();
            return m_answers.contains(text) || m_progress.contains(text);
        });
    }

    bool answersLike(const QRegularExpression &pattern)
    {
        return waitFor([&] {
            read();
            return QString::fromUtf8(m_answers).contains(pattern);
        });
    }

    int status()
    {
        m_process.closeWriteChannel();
        const bool ended = waitFor([this] { return m_process.state() == QProcess::NotRunning; });
        read();
        return ended && m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

    const QByteArray &answers() const { return m_answers; }
    const QByteArray &progress() const { return m_progress; }
    qint64 milliseconds() const { return m_time.elapsed(); }

private:
    void read()
    {
        m_answers += m_process.readAllStandardOutput();
        m_progress += m_process.readAllStandardError();
    }

    QTemporaryDir m_directory;
    QProcess m_process;
    QElapsedTimer m_time;
    QByteArray m_answers, m_progress;
};

/// A SPICE server with these ports.
class Server
{
public:
    explicit Server(const std::vector<std::string> &ports) : m_server(ports, path().toStdString()) { }

    QString address(const QString &secret = {}) const { return QStringLiteral("spice+unix://") + secret + path(); }
    QStringList uri() const { return {QStringLiteral("--uri"), address()}; }
    TestServer::Port &port(std::size_t index = 0) { return m_server.port(index); }

private:
    QString path() const { return m_directory.filePath(QStringLiteral("spice.sock")); }

    QTemporaryDir m_directory;
    TestServer m_server;
};

/// One that asks for a password, on a UNIX socket or over TLS with a certificate that it has made for itself.
class SecureServer
{
public:
    enum Kind { Plain, Tls };

    explicit SecureServer(Kind kind) : m_security{Secret.toStdString(), 0, path("cert.pem"), path("key.pem")}
    {
        if (kind == Tls) {
            QProcess openssl;
            openssl.start(
                QStringLiteral("openssl"),
                QStringLiteral("req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout")
                        .split(QLatin1Char(' '))
                    + QStringList{QString::fromStdString(m_security.key), QStringLiteral("-out"), certificate()});
            EXPECT_TRUE(openssl.waitForFinished());
            m_security.tlsPort = freePort();
        }
        m_server = std::make_unique<TestServer>(std::vector<std::string>{OurPort},
                                                kind == Tls ? std::string() : path("spice.sock"), m_security);
    }

    QString address() const
    {
        return m_security.tlsPort ? QStringLiteral("spice+tls://localhost:") + tlsPort()
                                  : QStringLiteral("spice+unix://") + QString::fromStdString(path("spice.sock"));
    }
    QString tlsPort() const { return QString::number(m_security.tlsPort); }
    QString certificate() const { return QString::fromStdString(m_security.certificate); }
    /// The path of a new file with \a content.
    QString file(const QString &name, const QByteArray &content) const
    {
        QFile file(m_directory.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(content);
        return file.fileName();
    }

private:
    std::string path(const char *name) const { return m_directory.filePath(QLatin1String(name)).toStdString(); }
    static int freePort()
    {
        const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        socklen_t size = sizeof address;
        bind(probe, reinterpret_cast<sockaddr *>(&address), size);
        getsockname(probe, reinterpret_cast<sockaddr *>(&address), &size);
        close(probe);
        return ntohs(address.sin_port);
    }

    QTemporaryDir m_directory;
    TestServer::Security m_security;
    std::unique_ptr<TestServer> m_server;
};

/// In the place of the system's journal for what runs in a mount namespace of its own.
class Journal
{
public:
    Journal() : m_socket(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, qPrintable(path()), sizeof address.sun_path);
        EXPECT_EQ(bind(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    }
    ~Journal() { close(m_socket); }

    QStringList wrapper() const
    {
        const QString place = QStringLiteral("mount -t tmpfs none /run && mkdir -p /run/systemd/journal && "
                                             "touch /run/systemd/journal/socket && "
                                             "mount --bind '%1' /run/systemd/journal/socket && exec \"$@\"")
                                  .arg(path());
        return {QStringLiteral("unshare"),
                geteuid() == 0 ? QStringLiteral("-m") : QStringLiteral("-rm"),
                QStringLiteral("sh"),
                QStringLiteral("-c"),
                place,
                QStringLiteral("sh")};
    }
    /// The next entry.
    QByteArray entry()
    {
        char bytes[4096];
        ssize_t size = -1;
        waitFor([&] { return (size = recv(m_socket, bytes, sizeof bytes, 0)) >= 0; });
        return QByteArray(bytes, int(qMax(size, ssize_t(0))));
    }

private:
    QString path() const { return m_directory.filePath(QStringLiteral("journal.sock")); }

    QTemporaryDir m_directory;
    int m_socket;
};

/// A server that takes connections and says nothing.
class SilentServer
{
public:
    SilentServer() : m_socket(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, qPrintable(path()), sizeof address.sun_path);
        EXPECT_EQ(bind(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        EXPECT_EQ(listen(m_socket, 5), 0);
    }
    ~SilentServer() { close(m_socket); }

    QString path() const { return m_directory.filePath(QStringLiteral("silent.sock")); }
    QString address() const { return QStringLiteral("spice+unix://") + path(); }

private:
    QTemporaryDir m_directory;
    int m_socket;
};

/// The host in a folder of its own, with what the test puts there.
struct Installation
{
    Installation()
    {
        QDir(directory.path()).mkdir(QStringLiteral("Device Redirect"));
        QFile::copy(QStringLiteral(DEVREDIR_HOST), host());
    }
    QString host() const { return directory.filePath(QStringLiteral("devredir-host")); }
    void addComponent() const
    {
        const QString name = QStringLiteral("/Device Redirect/libdevredir.so");
        QFile::link(QFileInfo(QStringLiteral(DEVREDIR_HOST)).path() + name, directory.path() + name);
    }

    QTemporaryDir directory;
};

QStringList list()
{
    return {QStringLiteral("--list")};
}

std::string withoutLists(const QByteArray &answers)
{
    std::string left;
    for (const QByteArray &line : answers.split('\n')) {
        const bool isOfList = line.startsWith("STATE ") || line.startsWith("local ") || line.startsWith("shared ");
        if (!line.isEmpty() && !isOfList)
            left += line.toStdString() + '\n';
    }
    return left;
}

/// The first message of a virtual machine on a USB channel.
std::string greeting()
{
    const usb_redir_hello_header hello{};
    const usb_redir_header header{usb_redir_hello, sizeof hello, 0};
    return std::string(reinterpret_cast<const char *>(&header), 12)
        + std::string(reinterpret_cast<const char *>(&hello), sizeof hello);
}

/// How many requests the emulated stick has been sent.
int requestsOf(Chain &chain)
{
    QByteArray answer = chain.world(QStringLiteral("stats 1-1"));
    return answer.replace("ok urbs=", "").split(' ').first().toInt();
}

} // namespace

// --- usage ---

TEST(HostUsage, wrong_usage_ends_with_2_and_one_line_on_standard_error)
{
    const QStringList uri{QStringLiteral("--uri"), QStringLiteral("spice://127.0.0.1:1")};
    const QList<QStringList> wrong{
        {},
        {QStringLiteral("--nosuch")},
        {QStringLiteral("--nosuch\nline")},
        {QStringLiteral("word")},
        uri + QStringList{QStringLiteral("word")},
        {QStringLiteral("--uri")},
        {QStringLiteral("--share"), QStringLiteral("--list")},
        uri + QStringList{QStringLiteral("--wait")},
        {QStringLiteral("--share"), Id},
        {QStringLiteral("--list"), QStringLiteral("--host"), QStringLiteral("localhost")},
        {QStringLiteral("--list"), QStringLiteral("--host"), QStringLiteral("localhost"), QStringLiteral("--port"),
         QStringLiteral("abc")},
        {QStringLiteral("--list"), QStringLiteral("--host"), QStringLiteral("localhost"), QStringLiteral("--port"),
         QStringLiteral("65536")},
        uri + QStringList{QStringLiteral("--share"), QString()},
        uri + QStringList{QStringLiteral("--unshare=")},
        uri + QStringList{QStringLiteral("--auto"), QStringLiteral("allow:all")},
        {QStringLiteral("--list=x")},
        {QStringLiteral("--list"), QStringLiteral("--log-rules"), QStringLiteral("nosuch")},
        {QStringLiteral("--list"), QStringLiteral("--log-rules"), QStringLiteral("a=true;b=yes")},
        {QStringLiteral("--list"), QStringLiteral("--log-rules"), QStringLiteral("=true")},
        {QStringLiteral("--list"), QStringLiteral("--timeout"), QStringLiteral("0")},
        {QStringLiteral("--list"), QStringLiteral("--timeout"), QStringLiteral("soon")},
        {QStringLiteral("--list"), QStringLiteral("--spice-ca-file")},
        uri + QStringList{QStringLiteral("--share"), Id, QStringLiteral("file.vv")},
        {QStringLiteral("one.vv"), QStringLiteral("two.vv")},
        {QStringLiteral("rules")},
        {QStringLiteral("rules"), QStringLiteral("test")},
        {QStringLiteral("rules"), QStringLiteral("test"), Id, QStringLiteral("word")},
    };
    for (const QStringList &arguments : wrong) {
        HostRun run(arguments);
        const std::string shown = arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(run.status(), 2) << shown;
        EXPECT_EQ(run.answers(), "") << shown;
        EXPECT_EQ(run.progress().count('\n'), 1) << shown << ": " << run.progress().constData();
    }
}

TEST(HostUsage, an_address_that_makes_no_sense_ends_with_2)
{
    HostRun run({QStringLiteral("--list"), QStringLiteral("--uri"), QStringLiteral("nonsense")});
    EXPECT_EQ(run.status(), 2);
    EXPECT_TRUE(run.progress().startsWith("this is no address of a virtual machine; ")) << run.progress().constData();
    EXPECT_EQ(run.answers(), "");
}

TEST(HostUsage, version_and_help_are_answers)
{
    HostRun version({QStringLiteral("--version")});
    EXPECT_EQ(version.status(), 0);
    EXPECT_EQ(version.answers(), "devredir-host " DEVREDIRECT_VERSION "\n");
    HostRun help({QStringLiteral("--help")});
    EXPECT_EQ(help.status(), 0);
    EXPECT_TRUE(help.answers().contains("--timeout <SECONDS>"));
    EXPECT_EQ(help.progress(), "");
}

TEST(HostUsage, good_log_rules_add_to_the_warnings)
{
    HostRun run({QStringLiteral("--list"), QStringLiteral("--log-rules"),
                 QStringLiteral("devredir.component.debug=true; other*=false")});
    EXPECT_EQ(run.status(), 0);
    EXPECT_TRUE(run.progress().contains("devredir.component: started for"));
    EXPECT_FALSE(run.progress().contains("[REDIR_MODULE]")) << "the library's own lines stay off";
}

// --- how it ends ---

TEST(Host, lists_the_devices_without_any_virtual_machine)
{
    HostRun run(list());
    EXPECT_EQ(run.status(), 0);
    EXPECT_TRUE(run.answers().contains("local  1-1:11  diskrdr  ")) << run.answers().constData();
    EXPECT_FALSE(run.answers().contains("component:")) << "progress is no answer";
    EXPECT_TRUE(run.progress().contains("component: started"));
}

TEST(Host, without_a_component_ends_at_once_with_3_and_the_reason)
{
    const Installation installation;
    HostRun notFound(list(), {}, {}, installation.host());
    EXPECT_EQ(notFound.status(), 3);
    EXPECT_TRUE(notFound.progress().contains("not loaded: ")) << notFound.progress().constData();
    EXPECT_TRUE(notFound.progress().contains("libdevredir.so"));
    EXPECT_FALSE(notFound.progress().contains("RedirDeinit")) << "nothing is ended that has not begun";
    EXPECT_LT(notFound.milliseconds(), 10000);

    installation.addComponent();
    HostRun noConfig(list(), {}, {}, installation.host());
    EXPECT_EQ(noConfig.status(), 3);
    EXPECT_TRUE(noConfig.progress().contains("/Device Redirect/config.json")) << noConfig.progress().constData();
    EXPECT_LT(noConfig.milliseconds(), 10000);
}

TEST(Host, a_connection_that_fails_decides_how_it_ends)
{
    for (int i = 0; i < 5; ++i) {
        for (const char *address : {"spice+unix:///no/such/socket", "spice://127.0.0.1:1"}) {
            HostRun run(QStringList{QStringLiteral("--uri"), QString::fromUtf8(address)} + list());
            EXPECT_EQ(run.status(), 4) << address;
            EXPECT_EQ(run.answers(), "") << address;
        }
    }
}

TEST(Host, a_server_that_never_answers_is_no_connection)
{
    const SilentServer server;
    HostRun run({QStringLiteral("--uri"), server.address(), QStringLiteral("--share"), Id, QStringLiteral("--timeout"),
                 QStringLiteral("1")});
    EXPECT_EQ(run.status(), 4);
    EXPECT_TRUE(run.progress().contains("no answer within 1 seconds")) << run.progress().constData();
}

TEST(HostSession, a_connection_that_does_not_come_about_leaves_nothing_to_the_next)
{
    const SilentServer silent;
    const Server server({OurPort});
    SpicePortSession session;
    int closed = 0;
    bool isConnected = false;
    QObject::connect(&session, &SpicePortSession::closed, [&] { ++closed; });
    QObject::connect(&session, &SpicePortSession::connected, [&] { isConnected = true; });
    for (int i = 0; i < 3; ++i) {
        session.connectTo(SpiceAddress::parse(silent.address()).value());
        waitFor([] { return false; }, 50);
        session.stopConnecting();
        waitFor([] { return false; }, 50);
    }
    session.connectTo(SpiceAddress::parse(server.address()).value());
    EXPECT_TRUE(waitFor([&] { return isConnected; }));
    EXPECT_EQ(closed, 0);
}

TEST(HostSession, that_is_left_while_it_connects_again_waits_until_it_has)
{
    const SilentServer silent;
    auto server = std::make_unique<Server>(std::vector<std::string>{OurPort});
    SpicePortSession session;
    bool isConnected = false, isLost = false, hasLeft = false;
    QObject::connect(&session, &SpicePortSession::closed, [&] { isLost = true; });
    QObject::connect(&session, &SpicePortSession::connected, [&] { isConnected = true; });
    QObject::connect(&session, &SpicePortSession::left, [&] { hasLeft = true; });
    session.connectTo(SpiceAddress::parse(server->address()).value());
    ASSERT_TRUE(waitFor([&] { return isConnected; }));
    server.reset();
    ASSERT_TRUE(waitFor([&] { return isLost; }));
    session.connectTo(SpiceAddress::parse(silent.address()).value());
    waitFor([] { return false; }, 50);
    session.leave();
    EXPECT_FALSE(waitFor([&] { return hasLeft; }, 100));
}

TEST(Host, ports_of_others_are_no_channel)
{
    Server server({PortOfOthers});
    const QStringList common = server.uri() + QStringList{QStringLiteral("--timeout"), QStringLiteral("1")};
    for (const QStringList &action : {QStringList{QStringLiteral("--share"), Id},
                                      QStringList{QStringLiteral("--auto"), QStringLiteral("allow:*:*:*")}}) {
        HostRun run(common + action);
        EXPECT_EQ(run.status(), 5) << run.progress().constData();
        EXPECT_TRUE(run.progress().contains("offers no channel")) << run.progress().constData();
        EXPECT_FALSE(run.progress().contains("channel: "));
    }
}

TEST(Host, ports_of_others_beside_ours_are_left_alone)
{
    Server server({PortOfOthers, OurPort, PortOfOthers + '1'});
    for (int i = 0; i < 3; ++i) {
        HostRun byHand(server.uri(), "share " + Id.toUtf8() + "\nunshare all\n");
        EXPECT_EQ(byHand.status(), 0) << byHand.progress().constData();
        EXPECT_EQ(byHand.answers(), "shared: 1-1:11\nunshared: 1-1:11\n");
        EXPECT_EQ(byHand.progress().count("\nchannel: "), 1);
        HostRun byRule(server.uri() + QStringList{QStringLiteral("--auto"), QStringLiteral("allow:08:*:*")});
        EXPECT_TRUE(byRule.prints("shared: 1-1:11"));
    }
}

TEST(Host, a_share_waits_until_the_port_is_opened)
{
    Server server({OurPort});
    server.port().close();
    HostRun run(server.uri(), "share " + Id.toUtf8() + '\n');
    EXPECT_TRUE(run.prints("(closed)"));
    EXPECT_EQ(run.answers(), "");
    server.port().open();
    EXPECT_TRUE(run.prints("shared: 1-1:11")) << run.progress().constData();
}

// --- requests ---

TEST(Host, taking_back_a_device_that_is_not_there_fails_at_once)
{
    Server server({OurPort});
    HostRun run(server.uri() + QStringList{QStringLiteral("--unshare"), QStringLiteral("nosuch")});
    EXPECT_EQ(run.status(), 1);
    EXPECT_TRUE(run.progress().contains("not unshared: nosuch: no such device\n")) << run.progress().constData();
    EXPECT_LT(run.milliseconds(), 10000);
}

TEST(Host, every_piped_request_is_answered_in_its_order)
{
    Server server({OurPort});
    for (int i = 0; i < 5; ++i) {
        HostRun run(
            server.uri(),
            "list\nlist\nunshare\nshare nosuch\nshare 1-1:11\nunshare 1-1:11\nunshare 1-1:11\nunshare all\nlist");
        EXPECT_EQ(run.status(), 1);
        EXPECT_EQ(run.answers().count("local  1-1:11 "), 3) << run.answers().constData();
        EXPECT_EQ(withoutLists(run.answers()), "shared: 1-1:11\nunshared: 1-1:11\nnothing to take back\n");
        EXPECT_TRUE(run.progress().contains("not understood: unshare "));
        EXPECT_TRUE(run.progress().contains("not shared: nosuch: no such device"));
        EXPECT_TRUE(run.progress().contains("not unshared: 1-1:11: it was not shared"));
    }
}

TEST(Host, requests_after_one_that_finds_no_channel_are_answered)
{
    Server server({PortOfOthers});
    HostRun run(server.uri() + QStringList{QStringLiteral("--timeout"), QStringLiteral("1")}, "share 1-1:11\nlist\n");
    EXPECT_EQ(run.status(), 5);
    EXPECT_TRUE(run.progress().contains("not shared: 1-1:11: "));
    EXPECT_TRUE(run.answers().contains("local  1-1:11"));
}

TEST(Host, json_goes_to_the_same_streams)
{
    Server server({OurPort});
    HostRun run(server.uri() + QStringList{QStringLiteral("--json")}, "list\nshare nosuch\n");
    EXPECT_EQ(run.status(), 1);
    EXPECT_EQ(run.answers().count("\"event\":"), 1) << run.answers().constData();
    EXPECT_TRUE(run.answers().contains("\"event\":\"list\""));
    for (const char *event : {"loading", "started", "connected", "failed", "bye"})
        EXPECT_TRUE(run.progress().contains(QByteArray("\"event\":\"") + event + '"')) << event;
}

// --- what is shown ---

TEST(Host, a_password_is_shown_nowhere)
{
    Server server({OurPort});
    const QString secret = QString::fromUtf8(Secret);
    const std::map<int, QStringList> byStatus{
        {0,
         {server.address(QStringLiteral("user:%1@").arg(secret)),
          server.address() + QStringLiteral("?password=") + secret}},
        {2,
         {QStringLiteral("spice://127.0.0.1?port=1&tls-port=2&nosuch=") + secret,
          QStringLiteral("spice://127.0.0.1?password=a&") + secret,
          QStringLiteral("spice://user:a?%1@127.0.0.1:1").arg(secret),
          QStringLiteral("spice://user:a/%1@127.0.0.1:1").arg(secret),
          QStringLiteral("http://user:%1@127.0.0.1:1").arg(secret),
          QStringLiteral("spice:user:%1@127.0.0.1:1").arg(secret)}},
        {4,
         {QStringLiteral("spice://127.0.0.1:1?password=") + secret,
          QStringLiteral("spice://127.0.0.1?password=%1&port=1").arg(secret),
          QStringLiteral("spice://127.0.0.1?port=1;password=") + secret,
          QStringLiteral("spice://%1@127.0.0.1:1").arg(secret),
          QStringLiteral("spice://user:%1@127.0.0.1:1").arg(secret),
          QStringLiteral("spice://user:%1@[::1]:1/").arg(secret),
          QStringLiteral("spice://user:a@%1@127.0.0.1:1").arg(secret),
          QStringLiteral("spice+tls://user:%1@127.0.0.1:1").arg(secret),
          QStringLiteral("spice+unix://%1@/no/such/socket").arg(secret)}},
    };
    for (const auto &[status, addresses] : byStatus) {
        for (const QString &address : addresses) {
            HostRun run({QStringLiteral("--list"), QStringLiteral("--uri"), address, QStringLiteral("--log-rules"),
                         QStringLiteral("*=true")});
            EXPECT_EQ(run.status(), status) << address.toStdString();
            EXPECT_FALSE((run.answers() + run.progress()).contains(Secret)) << address.toStdString();
        }
    }
}

TEST(Host, the_component_is_given_addresses)
{
    HostRun run({QStringLiteral("--list"), QStringLiteral("--uri"), QStringLiteral("spice://127.0.0.1:1"),
                 QStringLiteral("--log-rules"), QStringLiteral("*=true")});
    EXPECT_EQ(run.status(), 4);
    EXPECT_TRUE(run.progress().contains("vmIp = 127.0.0.1\"")) << run.progress().constData();
}

TEST(Host, names_of_channels_and_devices_are_printed_on_one_line)
{
    Server server({OurPort + "\nchannel: \x1b[31m\\"});
    HostRun run(server.uri(), "list\n", QStringLiteral(",product=A\x1b[31mB"));
    EXPECT_TRUE(run.prints("channel: org.devredir.usb.0\\nchannel: \\x1b[31m\\\\ (open)\n"))
        << run.progress().constData();
    EXPECT_TRUE(run.prints("A\\x1b[31mB")) << run.answers().constData();
    server.port().send(std::string(4096, '\xff'));
    EXPECT_TRUE(run.prints("what came in cannot be read")) << run.progress().constData();
    run.ask("quit\n");
    EXPECT_EQ(run.status(), 0);
    EXPECT_FALSE(run.answers().contains('\x1b'));
    EXPECT_FALSE(run.progress().contains('\x1b')) << "nor is what the component logs";
}

// --- passwords and certificates ---

TEST(HostConnection, a_wrong_password_an_untrusted_certificate_and_nobody_are_three_ends)
{
    const QString password = QStringLiteral("--password-file");
    const auto ends = [](const QStringList &options, int status, const QByteArray &says) {
        HostRun run(QStringList{QStringLiteral("--share"), QStringLiteral("all"), QStringLiteral("--uri")} + options);
        EXPECT_EQ(run.status(), status) << options.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(run.progress().contains(says)) << run.progress().constData();
        EXPECT_FALSE(run.progress().contains(Secret));
    };
    {
        const SecureServer server(SecureServer::Plain);
        const QString wrong = server.file(QStringLiteral("wrong"), "falsch\n");
        ends({server.address()}, 6, "--password-file gives one");
        ends({server.address(), password, wrong}, 6, "--password-file gives one");
        ends({server.address(), password, QStringLiteral("/nowhere")}, 2, "/nowhere cannot be read");
    }
    const SecureServer server(SecureServer::Tls);
    const QString right = server.file(QStringLiteral("right"), Secret + "\n");
    ends({server.address(), password, right}, 7, "--spice-ca-file names who has signed it");
    ends({QStringLiteral("spice+unix:///nowhere"), password, right}, 4, "Is the virtual machine running");
}

TEST(HostConnection, the_right_password_and_authority_let_it_in_over_tls)
{
    const SecureServer server(SecureServer::Tls);
    HostRun run({QStringLiteral("--uri"), server.address(), QStringLiteral("--password-file"),
                 server.file(QStringLiteral("right"), Secret), QStringLiteral("--spice-ca-file"), server.certificate(),
                 QStringLiteral("--watch")});
    EXPECT_TRUE(run.prints("(open)")) << run.progress().constData();
}

TEST(HostConnection, a_connection_file_says_all_of_it_and_is_deleted_if_it_wants_to_be)
{
    const SecureServer server(SecureServer::Tls);
    QFile certificate(server.certificate());
    certificate.open(QIODevice::ReadOnly);
    const QByteArray content = "[virt-viewer]\ntype=spice\nhost=localhost\ntls-port=" + server.tlsPort().toLatin1()
        + "\npassword=" + Secret + "\nca=" + certificate.readAll().replace("\n", "\\n")
        + "\nhost-subject=CN=localhost\n";
    const QString stays = server.file(QStringLiteral("stays.vv"), content);
    const QString goes = server.file(QStringLiteral("goes.vv"), content + "delete-this-file=1\n");
    HostRun mistaken({goes, QStringLiteral("--watch"), QStringLiteral("--password-file"), QStringLiteral("nowhere")});
    EXPECT_EQ(mistaken.status(), 2);
    EXPECT_TRUE(QFile::exists(goes));
    for (const QString &file : {stays, goes}) {
        HostRun run({file, QStringLiteral("--watch")});
        EXPECT_TRUE(run.prints("(open)")) << run.progress().constData();
        EXPECT_FALSE(run.progress().contains(Secret));
    }
    EXPECT_TRUE(QFile::exists(stays));
    EXPECT_FALSE(QFile::exists(goes));
    for (const char *broken :
         {"", "[virt-viewer]\ntype=vnc\nhost=localhost\nport=1\n", "[virt-viewer]\ntype=spice\n"}) {
        HostRun run({server.file(QStringLiteral("broken.vv"), broken), QStringLiteral("--watch")});
        EXPECT_EQ(run.status(), 2);
        EXPECT_TRUE(run.progress().contains("broken.vv")) << run.progress().constData();
    }
}

TEST(HostConnection, a_terminal_is_asked_for_the_password_and_does_not_show_it)
{
    const SecureServer server(SecureServer::Plain);
    const QString command = QStringLiteral(DEVREDIR_HOST " --watch --uri ") + server.address();
    // In its own session, "script" gives it a terminal.
    HostRun right({QStringLiteral("-qec"), command, QStringLiteral("/dev/null")}, {}, {}, QStringLiteral("script"));
    ASSERT_TRUE(right.prints("Password for spice+unix://"));
    right.ask("falschx\x15gehein\xc3\xbc\x7f\x7fm\r");
    EXPECT_TRUE(right.prints("(open)"));
    EXPECT_FALSE(right.answers().contains("geh"));
    HostRun none({QStringLiteral("-qec"), command, QStringLiteral("/dev/null")}, {}, {}, QStringLiteral("script"));
    ASSERT_TRUE(none.prints("Password for spice+unix://"));
    none.ask("\3");
    EXPECT_TRUE(none.prints("--password-file gives one"));
}

// --- what the component says ---

TEST(Host, explains_what_keeps_a_device_here_and_says_with_a_refusal_what_helps)
{
    HostRun explained({QStringLiteral("--explain"), Id}, {}, {}, QStringLiteral(DEVREDIR_HOST));
    EXPECT_EQ(explained.status(), 0);
    EXPECT_TRUE(explained.answers().contains("ok   permission\n")) << explained.answers().constData();
    EXPECT_TRUE(explained.answers().contains(
        "NO   free channel: no free channel. What helps: a virtual machine that is connected"));
    HostRun unknown({QStringLiteral("--explain"), QStringLiteral("nosuch")});
    EXPECT_EQ(unknown.status(), 1);
    EXPECT_TRUE(unknown.progress().contains("not explained: nosuch: no such device"));

    const Server server({OurPort});
    HostRun connected(server.uri() + QStringList{QStringLiteral("--explain"), Id});
    EXPECT_EQ(connected.status(), 0);
    EXPECT_TRUE(connected.answers().contains("ok   free channel\n")) << connected.answers().constData();
    HostRun refused(server.uri() + QStringList{QStringLiteral("--share"), Id}, {}, QStringLiteral(",ro"));
    EXPECT_EQ(refused.status(), 1);
    EXPECT_TRUE(refused.progress().contains("in the virtual machine. What helps: the write-protect switch on it"))
        << refused.progress().constData();
}

TEST(Host, tells_how_shared_devices_do)
{
    Server server({OurPort});
    HostRun run(server.uri());
    run.ask("stats\n");
    EXPECT_TRUE(run.prints("no device is shared"));
    ASSERT_TRUE(run.prints("(open)"));
    server.port().send(greeting());
    run.ask("share 1-1:11\nstats\n");
    EXPECT_TRUE(run.prints("1-1:11  org.devredir.usb.0  ")) << run.answers().constData();
    run.ask("quit\n");
    EXPECT_EQ(run.status(), 0);
}

TEST(Host, shows_every_second_what_is_transferred_and_uses_colours_on_a_terminal_only)
{
    Server server({OurPort});
    const QStringList arguments = server.uri() + QStringList{QStringLiteral("--share"), Id, QStringLiteral("--stats")};
    HostRun piped(arguments);
    ASSERT_TRUE(piped.prints("(open)"));
    server.port().send(greeting());
    EXPECT_TRUE(waitFor([&] { return piped.prints("ID") && piped.answers().count("MB/s FROM") >= 2; }));
    EXPECT_FALSE(piped.answers().contains('\033')) << piped.answers().constData();
    EXPECT_FALSE(piped.progress().contains('\033')) << piped.progress().constData();
}

TEST(Host, tells_a_terminal_what_it_waits_for_and_clears_that_away)
{
    Server server({OurPort});
    HostRun run({QStringLiteral("-qec"), QStringLiteral(DEVREDIR_HOST " --uri ") + server.address(),
                 QStringLiteral("/dev/null")},
                {}, {}, QStringLiteral("script"));
    run.ask("share --wait 1-9:NONE\n");
    const QRegularExpression waiting(QStringLiteral("\r\033\\[Kwaiting to share … [1-9]"));
    EXPECT_TRUE(run.answersLike(waiting)) << run.answers().constData();
    run.ask("share 1-1:11\n");
    EXPECT_TRUE(run.prints("\r\033[K\033[32mshared: 1-1:11\033[m\r\n")) << run.answers().constData();
}

TEST(Host, tells_the_journal_who_shares_what_with_whom_and_why)
{
    Journal journal;
    QStringList unshare = journal.wrapper();
    if (QProcess::execute(unshare[0], {unshare[1], QStringLiteral("true")}) != 0)
        GTEST_SKIP() << "private mount namespaces are not permitted here";
    const QString rule = QStringLiteral("allow:08:*:*");
    for (const bool byRule : {false, true}) {
        Server server({OurPort});
        const QStringList sharing =
            byRule ? QStringList{QStringLiteral("--auto"), rule} : QStringList{QStringLiteral("--share"), Id};
        HostRun run(unshare.mid(1) + QStringList{QStringLiteral(DEVREDIR_HOST)} + server.uri() + sharing, {}, {},
                    unshare[0]);
        const QByteArray entry = journal.entry();
        const QByteArray machine = server.address().toUtf8();
        const QByteArray why = byRule ? "by the rule " + rule.toUtf8() : QByteArrayLiteral("by hand");
        EXPECT_TRUE(
            entry.contains("MESSAGE=shared 1-1:11 \"Example Stick 1\" (1209:0001) with " + machine + " for user "))
            << entry.constData();
        EXPECT_TRUE(
            entry.contains("\nPRIORITY=5\nDEVREDIR_DEVICE=1-1:11\nDEVREDIR_MACHINE=" + machine + "\nDEVREDIR_USER="))
            << entry.constData();
        EXPECT_TRUE(entry.contains("\nDEVREDIR_WHY=" + why + '\n')) << entry.constData();
        EXPECT_TRUE(entry.contains("\nSYSLOG_IDENTIFIER=devredir-host\n")) << entry.constData();
    }
}

TEST(Host, waits_until_a_device_can_be_shared_if_it_is_told_to)
{
    Chain chain;
    QList<Chain::Stick> sticks{{QStringLiteral("1-1"), QStringLiteral("TEXT"), 0, {}}};
    chain.startVm();
    chain.startHost(sticks);
    const auto waitsBecause = [&] { return chain.event(QStringLiteral("waiting"), Id).value(QLatin1String("text")); };
    chain.world(QStringLiteral("deny 1-1"));
    chain.ask(QStringLiteral("share --wait ") + Id);
    EXPECT_TRUE(waitsBecause().toString().contains(QLatin1String("What helps: that rule in /etc/udev/rules.d")));
    chain.world(QStringLiteral("unplug 1-1"));
    EXPECT_TRUE(waitsBecause().toString().endsWith(QLatin1String("it is not plugged in")));
    chain.world(QStringLiteral("allow 1-1"));
    chain.world(QStringLiteral("plug 1-1"));
    EXPECT_FALSE(chain.event(QStringLiteral("shared"), Id).isEmpty());
    EXPECT_TRUE(chain.prints(QStringLiteral("TEXT")));

    chain.ask(QStringLiteral("share --wait 1-9:NONE"));
    ASSERT_FALSE(chain.event(QStringLiteral("waiting"), QStringLiteral("1-9:NONE")).isEmpty());
    chain.ask(QStringLiteral("quit"));
    EXPECT_EQ(chain.event(QStringLiteral("failed")).value(QLatin1String("text")).toString(),
              QStringLiteral("not done: share --wait 1-9:NONE"));
    EXPECT_EQ(chain.hostStatus(), 1);
}

// --- connecting again ---

TEST(HostConnection, what_was_shared_is_shared_again_when_the_virtual_machine_is_back)
{
    Chain chain;
    QList<Chain::Stick> sticks{{QStringLiteral("1-1"), QStringLiteral("TEXT"), 0, {}}};
    chain.startVm();
    chain.startHost(sticks, {}, {}, {QStringLiteral("--reconnect")});
    chain.ask(QStringLiteral("share ") + Id);
    ASSERT_FALSE(chain.event(QStringLiteral("shared"), Id).isEmpty());
    chain.killVm();
    for (const char *pause : {"1 s", "2 s"}) {
        const QString text = chain.event(QStringLiteral("disconnected")).value(QLatin1String("text")).toString();
        EXPECT_TRUE(text.endsWith(QLatin1String("Trying again in ") + QLatin1String(pause))) << text.toStdString();
    }
    EXPECT_TRUE(chain.getsDriver(QStringLiteral("1-1"), QStringLiteral("usb-storage")));
    chain.startVm();
    EXPECT_FALSE(chain.event(QStringLiteral("shared"), Id).isEmpty());
    EXPECT_TRUE(chain.prints(QStringLiteral("TEXT")));
    chain.interruptHost();
    EXPECT_EQ(chain.hostStatus(), 0);
}

TEST(HostConnection, a_port_that_opens_again_gets_its_device_back_unless_that_is_not_wanted)
{
    Server server({OurPort});
    for (const bool isWanted : {true, false}) {
        HostRun run(server.uri() + QStringList{QStringLiteral("--reconnect")}
                    + (isWanted ? QStringList() : QStringList{QStringLiteral("--no-restore")}));
        ASSERT_TRUE(run.prints("(open)"));
        server.port().send(greeting());
        run.ask("share 1-1:11\n");
        ASSERT_TRUE(run.prints("shared: 1-1:11"));
        server.port().close();
        ASSERT_TRUE(run.prints("unshared: 1-1:11"));
        server.port().open();
        ASSERT_TRUE(waitFor([&] { return run.prints("(open)") && run.progress().count("(open)") == 2; }));
        server.port().send(greeting());
        run.ask("list\n"); // is answered after what was to be shared again
        ASSERT_TRUE(run.prints("1-1:11  diskrdr"));
        EXPECT_EQ(run.answers().count("\nshared: "), int(isWanted)) << run.answers().constData();
        run.ask("quit\n");
        EXPECT_EQ(run.status(), 0);
    }
}

TEST(HostConnection, a_host_that_connects_again_stays_when_its_only_device_is_pulled)
{
    Chain chain;
    QList<Chain::Stick> sticks{{QStringLiteral("1-1"), QStringLiteral("TEXT"), 0, {}}};
    chain.startVm();
    chain.startHost(sticks, {}, {}, {QStringLiteral("--reconnect"), QStringLiteral("--share"), Id});
    chain.closeRequests();
    ASSERT_FALSE(chain.event(QStringLiteral("shared"), Id).isEmpty());
    ASSERT_EQ(chain.world(QStringLiteral("unplug 1-1")), "ok");
    ASSERT_FALSE(chain.event(QStringLiteral("left"), Id).isEmpty());
    ASSERT_TRUE(chain.world(QStringLiteral("plug 1-1")).startsWith("ok"));
    EXPECT_FALSE(chain.event(QStringLiteral("shared"), Id).isEmpty());
    chain.interruptHost();
    EXPECT_EQ(chain.hostStatus(), 0);
}

// --- rules ---

namespace {

/// Runs the host with these rules of its user.
class RuledRun
{
public:
    explicit RuledRun(const QByteArray &rules, const QStringList &arguments, const QString &stickOptions = {})
    {
        QDir(m_folder.path()).mkdir(QStringLiteral("devredir"));
        QFile file(m_folder.filePath(QStringLiteral("devredir/rules.conf")));
        file.open(QIODevice::WriteOnly);
        file.write(rules);
        file.close();
        run = std::make_unique<HostRun>(
            QStringList{QStringLiteral("XDG_CONFIG_HOME=") + m_folder.path(), QStringLiteral(DEVREDIR_HOST)}
                + arguments,
            QByteArray(), stickOptions, QStringLiteral("env"));
    }

private:
    QTemporaryDir m_folder;

public:
    std::unique_ptr<HostRun> run;
};

} // namespace

TEST(HostRules, the_first_rule_of_the_file_that_fits_decides)
{
    const struct
    {
        QByteArray rules, answer;
    } cases[] = {
        {"", "1-1:11: no rule fits, so it is not shared by itself\n"},
        {"[mine]\naction=allow\nserial=11\n", "1-1:11: [mine] allows it\n"},
        {"[mine]\naction=deny\nport=1-1\n", "1-1:11: [mine] denies it\n"},
        {"[other]\naction=deny\nport=1-2\n[disks]\naction=allow\nclass=08\n", "1-1:11: [disks] allows it\n"},
        {"[numbers]\naction=allow\nvendor=1209\nproduct=0001\n[all]\naction=deny\n", "1-1:11: [numbers] allows it\n"},
        {"[numbers]\naction=allow\nvendor=1209\nproduct=0002\n[all]\naction=deny\n", "1-1:11: [all] denies it\n"},
        {"[only disks]\naction=allow\ninterfaces=08;0a\n", "1-1:11: [only disks] allows it\n"},
        {"[only serial]\naction=allow\ninterfaces=02;0a\n", "1-1:11: no rule fits, so it is not shared by itself\n"},
    };
    const QStringList test{QStringLiteral("rules"), QStringLiteral("test"), Id};
    for (const auto &one : cases) {
        const RuledRun ruled(one.rules, test);
        EXPECT_EQ(ruled.run->status(), 0) << one.rules.constData();
        EXPECT_EQ(ruled.run->answers().toStdString(), one.answer.toStdString()) << one.rules.constData();
    }
    const RuledRun composite("[only disks]\naction=allow\ninterfaces=08\n", test, QStringLiteral(",with-serial"));
    EXPECT_EQ(composite.run->status(), 0);
    EXPECT_TRUE(composite.run->answers().contains("no rule fits")) << "a disk with a serial port is no disk";
    const RuledRun unknown("", {test[0], test[1], QStringLiteral("nosuch")});
    EXPECT_EQ(unknown.run->status(), 1);
    EXPECT_TRUE(unknown.run->progress().contains("no rule tested: nosuch: no such device"));
    EXPECT_FALSE(unknown.run->progress().contains("no rules: there is no "));
    const QTemporaryDir empty;
    HostRun without(QStringList{QStringLiteral("XDG_CONFIG_HOME=") + empty.path(), QStringLiteral(DEVREDIR_HOST)}
                        + test,
                    {}, {}, QStringLiteral("env"));
    EXPECT_EQ(without.status(), 0);
    EXPECT_TRUE(without.progress().contains("no rules: there is no " + empty.path().toUtf8()))
        << without.progress().constData();
}

TEST(HostRules, a_file_that_makes_no_sense_is_told_with_the_place_and_nothing_is_shared)
{
    const QByteArray broken[] = {"allow\n",
                                 "[mine]\nclass=08\n",
                                 "[mine]\naction=perhaps\n",
                                 "[mine]\naction=allow\nclass=8\n",
                                 "[mine]\naction=allow\nbus=1\n",
                                 "[mine]\naction=allow\ninterfaces=disk\n"};
    for (const QByteArray &rules : broken) {
        const RuledRun ruled(rules, {QStringLiteral("rules"), QStringLiteral("test"), Id});
        EXPECT_EQ(ruled.run->status(), 2) << rules.constData();
        EXPECT_TRUE(ruled.run->progress().contains("/devredir/rules.conf")) << ruled.run->progress().constData();
    }
    const RuledRun without(broken[0], list());
    EXPECT_EQ(without.run->status(), 0) << "nobody has asked for rules";
}

TEST(HostRules, a_device_is_shared_by_itself_only_when_that_is_asked_for)
{
    Server server({OurPort});
    for (const bool isAsked : {true, false}) {
        const RuledRun ruled("[disks]\naction=allow\nclass=08\n",
                             server.uri() + (isAsked ? QStringList{QStringLiteral("--by-rules")} : QStringList()));
        ASSERT_TRUE(ruled.run->prints("(open)"));
        server.port().send(greeting());
        ruled.run->ask(isAsked ? "" : "list\n");
        EXPECT_TRUE(ruled.run->prints(isAsked ? "shared: 1-1:11" : "local  1-1:11"));
    }
}

TEST(HostRules, a_device_that_comes_and_goes_is_left_alone_until_somebody_asks_for_it)
{
    Chain chain;
    QList<Chain::Stick> sticks{{QStringLiteral("1-1"), QStringLiteral("TEXT"), 0, {}}};
    chain.startVm();
    chain.startHost(sticks, {}, {}, {QStringLiteral("--auto"), QStringLiteral("allow:08:*:*")});
    ASSERT_FALSE(chain.event(QStringLiteral("shared"), Id).isEmpty());
    for (int plugs = 1; plugs <= 4; ++plugs) {
        ASSERT_EQ(chain.world(QStringLiteral("unplug 1-1")), "ok");
        ASSERT_FALSE(chain.event(QStringLiteral("left"), Id).isEmpty());
        ASSERT_TRUE(chain.world(QStringLiteral("plug 1-1")).startsWith("ok"));
        ASSERT_FALSE(chain.event(QStringLiteral("arrived"), Id).isEmpty());
    }
    EXPECT_FALSE(chain.event(QStringLiteral("stopped"), Id).isEmpty());
    EXPECT_TRUE(chain.getsDriver(QStringLiteral("1-1"), QStringLiteral("usb-storage")));
    chain.interruptHost();
    EXPECT_NE(chain.hostStatus(), -1);
}

// --- leaving ---

namespace {

/// The port channels of this process that were announced and are not closed yet.
class LivePorts
{
public:
    LivePorts()
    {
        m_hooks = {hook(SPICE_TYPE_SESSION, "channel-new", onNew), hook(SPICE_TYPE_CHANNEL, "channel-event", onEvent)};
    }
    ~LivePorts()
    {
        for (const auto &[signal, id] : m_hooks)
            g_signal_remove_emission_hook(signal, id);
    }
    LivePorts(const LivePorts &) = delete;
    LivePorts &operator=(const LivePorts &) = delete;

    std::size_t count() const { return m_ports.size(); }
    void ignoreNewOnes() { m_ignoresNew = true; }
    /// Runs \a work once all have been announced that come at once.
    void onFirst(std::function<void()> work) { m_onFirst = std::move(work); }

private:
    std::pair<guint, gulong> hook(GType type, const char *name, GSignalEmissionHook function)
    {
        g_type_class_unref(g_type_class_ref(type)); // makes its signals
        const guint signal = g_signal_lookup(name, type);
        return {signal, g_signal_add_emission_hook(signal, 0, function, this, nullptr)};
    }
    static gboolean onNew(GSignalInvocationHint *, guint, const GValue *values, gpointer self)
    {
        auto *ports = static_cast<LivePorts *>(self);
        const gpointer channel = g_value_get_object(values + 1);
        if (!SPICE_IS_PORT_CHANNEL(channel) || ports->m_ignoresNew)
            return TRUE;
        if (ports->m_onFirst)
            QTimer::singleShot(0, std::exchange(ports->m_onFirst, nullptr));
        ports->m_ports.insert(channel);
        return TRUE;
    }
    static gboolean onEvent(GSignalInvocationHint *, guint, const GValue *values, gpointer self)
    {
        const int event = g_value_get_enum(values + 1);
        if (event != SPICE_CHANNEL_OPENED && event != SPICE_CHANNEL_SWITCHING)
            static_cast<LivePorts *>(self)->m_ports.erase(g_value_get_object(values));
        return TRUE;
    }

    std::array<std::pair<guint, gulong>, 2> m_hooks;
    std::set<gpointer> m_ports;
    bool m_ignoresNew = false;
    std::function<void()> m_onFirst;
};

} // namespace

// The server is in this process, which ends with it. The first try leaves while ports are connecting, and each other
// one a little later.
TEST(Host, may_leave_while_ports_are_connecting)
{
    Server server({OurPort, OurPort + '1', OurPort + '2', OurPort + '3'});
    for (int rounds = 0; rounds <= 20; ++rounds) {
        SpicePortSession session;
        LivePorts ports;
        bool hasLeft = false;
        QTimer round;
        int passed = 0;
        const auto leave = [&] {
            ports.ignoreNewOnes(); // nobody connects them any more
            session.leave();
        };
        if (rounds == 0)
            ports.onFirst(leave);
        else
            QObject::connect(&session, &SpicePortSession::connected, &round, [&] { round.start(1); });
        QObject::connect(&round, &QTimer::timeout, &round, [&] {
            if (++passed < rounds)
                return;
            round.stop();
            leave();
        });
        QObject::connect(&session, &SpicePortSession::left, &session, [&] {
            hasLeft = true;
            EXPECT_EQ(ports.count(), 0) << "after " << rounds << " rounds";
        });
        session.connectTo(SpiceAddress::parse(server.address()).value());
        ASSERT_TRUE(waitFor([&] { return hasLeft; }, 5000)) << "after " << rounds << " rounds";
    }
}

TEST(Host, a_session_may_go_while_it_is_connected)
{
    Server server({OurPort, OurPort + '1'});
    for (int milliseconds = 0; milliseconds < 20; ++milliseconds) {
        auto session = std::make_unique<SpicePortSession>();
        bool isConnected = false;
        QObject::connect(session.get(), &SpicePortSession::connected, [&] { isConnected = true; });
        session->connectTo(SpiceAddress::parse(server.address()).value());
        ASSERT_TRUE(waitFor([&] { return isConnected; }));
        waitFor([] { return false; }, milliseconds);
        session.reset();
        waitFor([] { return false; }, 20); // its channels tell of their end
    }
}

TEST(Host, leaves_no_thread_behind_for_a_session_that_goes_before_it_has_begun_to_connect)
{
    const auto threads = [] { // those that a session has
        const QDir tasks(QStringLiteral("/proc/self/task"));
        const QStringList all = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        return std::count_if(all.begin(), all.end(), [&](const QString &task) {
            QFile name(tasks.filePath(task + QStringLiteral("/comm")));
            return name.open(QIODevice::ReadOnly) && name.readAll() == "usb_ev_thread\n";
        });
    };
    const SpiceAddress nowhere = SpiceAddress::parse(QStringLiteral("spice+unix:///nowhere")).value();
    {
        SpicePortSession session;
        session.connectTo(nowhere);
        EXPECT_TRUE(waitFor([&] { return threads() == 1; }, 5000));
    }
    for (int i = 0; i < 3; ++i)
        SpicePortSession().connectTo(nowhere);
    EXPECT_TRUE(waitFor([&] { return threads() == 0; }, 5000)) << threads();
}

TEST(Host, stays_until_the_server_has_answered_its_last_message)
{
    const usb_redir_header disconnect{usb_redir_device_disconnect, 0, 0};
    const std::string last(reinterpret_cast<const char *>(&disconnect), 12);
    Server server({OurPort});
    HostRun run(server.uri());
    ASSERT_TRUE(run.prints("(open)"));
    int answers = 0;
    server.port().onArrival([&] {
        const std::string &received = server.port().received();
        if (received.size() < last.size() || received.compare(received.size() - last.size(), last.size(), last) != 0)
            return;
        QThread::msleep(300); // a busy machine; this process ends if the host has gone by then
        server.port().sendNow("!");
        ++answers;
    });
    server.port().send(greeting());
    run.ask("share 1-1:11\n");
    ASSERT_TRUE(run.prints("shared: 1-1:11"));
    run.ask("quit\n");
    EXPECT_EQ(run.status(), 0);
    EXPECT_EQ(answers, 1) << "the device was taken back";
}

TEST(Host, qemu_survives_an_interrupt_at_the_first_channel)
{
    Chain chain;
    chain.startVm(3);
    for (int i = 0; i < 8; ++i) {
        QList<Chain::Stick> sticks{{QStringLiteral("1-1"), QStringLiteral("TEXT"), 0, {}}};
        chain.startHost(sticks);
        ASSERT_FALSE(chain.event(QStringLiteral("channel")).isEmpty());
        chain.interruptHost();
        EXPECT_EQ(chain.hostStatus(), 0);
        ASSERT_TRUE(chain.monitor(QStringLiteral("info status")).contains("running")) << "try " << i;
        chain.monitor(QStringLiteral("system_reset")); // what reads the stick does not look for another one
    }
}

TEST(Host, qemu_survives_a_host_that_leaves_in_the_middle_of_a_transfer)
{
    Chain chain;
    chain.startVm(3);
    for (int i = 0; i < 4; ++i) {
        QList<Chain::Stick> sticks{{QStringLiteral("1-1"), QStringLiteral("TEXT"), 64, {}}};
        chain.startHost(sticks);
        chain.ask(QStringLiteral("share ") + Id);
        ASSERT_FALSE(chain.event(QStringLiteral("shared"), Id).isEmpty());
        EXPECT_TRUE(waitFor([&] { return requestsOf(chain) > 100 * (i + 1); }))
            << requestsOf(chain) << chain.hostLog().right(2000).constData();
        chain.interruptHost();
        EXPECT_EQ(chain.hostStatus(), 0);
        ASSERT_TRUE(chain.monitor(QStringLiteral("info status")).contains("running")) << "try " << i;
        chain.monitor(QStringLiteral("system_reset")); // what reads the stick does not look for another one
    }
}
