/*
 * Gives a test an outside view of a program's accessibility objects, with all traffic going over
 * D-Bus. Client first starts a session bus, asks it for the accessibility bus and subscribes
 * there; start() must return true before the queries or waits are of use. Queries name an object
 * by its Ref and block until the reply, whereas events come in through the event loop and queue up
 * in received(). The waiting side then takes them from that queue in order of arrival.
 */
#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

#include <csignal>
#include <functional>

#include <sys/prctl.h>

// What a screen reader sees of a program, read from outside it: a private
// session bus of its own (so that the machine's desktop, if any, stays out),
// the accessibility bus that Debian's at-spi2-core starts on it, and the
// program's objects and events on that bus.
namespace Atspi {

// Limit in milliseconds for each single wait or call, not for a whole start() or find(), which
// make several.
inline constexpr int WaitMs = 20000;

// An object on the accessibility bus.
struct Ref {
    QString service;
    QString path;
    // Both parts count, because a path is unique only within the service that owns it.
    bool operator==(const Ref &other) const { return service == other.service && path == other.path; }
    bool isNull() const { return service.isEmpty() || path == QLatin1String("/org/a11y/atspi/null"); }
};

// One event as a screen reader gets it.
struct Event {
    QString interface; // "org.a11y.atspi.Event.Object"
    QString member;    // "StateChanged", "TextCaretMoved", "Focus"
    QString detail;    // "focused"
    // Second argument of the signal; for StateChanged it is 1 when the state was gained and 0 when
    // it was lost.
    int detail1 = 0;
    Ref source;
};

// Roles as the bus numbers them (AtspiRole).
enum Role : uint {
    Label = 29,
    PushButton = 43,
    StatusBar = 55,
    Text = 61,
    Link = 88,
    DocumentFrame = 82,
    Notification = 101,
};

// Boundaries of GetTextAtOffset (AtspiTextBoundaryType).
enum Boundary : uint { CharBoundary = 0, WordStart = 1, LineStart = 5 };

// Use one Client at a time in a process: its two connections have fixed names, and Qt keeps
// connections by name for the whole process.
class Client : public QObject {
    Q_OBJECT

public:
    ~Client() override
    {
        // The connections go before the bus they lead to. The daemon then gets 3 seconds to end by
        // itself before it is killed.
        if (connected)
            QDBusConnection::disconnectFromBus(QStringLiteral("atspi-test-a11y"));
        QDBusConnection::disconnectFromBus(QStringLiteral("atspi-test-session"));
        if (daemon.state() != QProcess::NotRunning) {
            daemon.terminate();
            if (!daemon.waitForFinished(3000)) {
                daemon.kill();
                daemon.waitForFinished(2000);
            }
        }
    }

    // Starts the session bus with `environment` (a display, a runtime
    // folder), reaches its accessibility bus and listens to the events named.
    bool start(const QProcessEnvironment &environment, const QStringList &events)
    {
        daemon.setProcessEnvironment(environment);
        // Runs in the child before the daemon's code is loaded. The kernel then kills the daemon
        // if the test dies without reaching the destructor, so no stray bus is left behind.
        daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        // With --nofork the daemon remains the process that QProcess watches and can end; the
        // address comes on its standard output, where it is read below.
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!daemon.waitForStarted(WaitMs)) {
            problem = QStringLiteral("dbus-daemon did not start");
            return false;
        }
        // The wait runs the event loop, and an early exit of the daemon ends it at once instead of
        // using up the time limit.
        if (!QTest::qWaitFor([&] { return daemon.canReadLine() || daemon.state() == QProcess::NotRunning; }, WaitMs)) {
            problem = QStringLiteral("dbus-daemon gave no address");
            return false;
        }
        sessionAddress = QString::fromLocal8Bit(daemon.readLine()).trimmed();
        QDBusConnection session = QDBusConnection::connectToBus(sessionAddress, QStringLiteral("atspi-test-session"));
        if (!session.isConnected()) {
            problem = QStringLiteral("no connection to the session bus: ") + session.lastError().message();
            return false;
        }
        // The accessibility bus is started on the first question.
        QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                          QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
        const QDBusReply<QString> address = session.call(ask, QDBus::Block, WaitMs);
        if (!address.isValid()) {
            problem = QStringLiteral("no accessibility bus: ") + address.error().message();
            return false;
        }
        QDBusConnection a11y = QDBusConnection::connectToBus(address.value(), QStringLiteral("atspi-test-a11y"));
        if (!a11y.isConnected()) {
            problem = QStringLiteral("no connection to the accessibility bus: ") + a11y.lastError().message();
            return false;
        }
        // Set before the subscriptions, so that the destructor closes this connection even when a
        // later step fails.
        connected = true;
        // Signals this connection accepts. An event reaches the queue only if it is listed here
        // and also registered below: "object:state-changed:focused", for example, arrives as
        // StateChanged with the detail "focused".
        const std::pair<const char *, const char *> wanted[] = {
            {"org.a11y.atspi.Event.Object", "StateChanged"},
            {"org.a11y.atspi.Event.Object", "TextCaretMoved"},
            {"org.a11y.atspi.Event.Object", "PropertyChange"},
            {"org.a11y.atspi.Event.Object", "Announcement"},
            {"org.a11y.atspi.Event.Focus", "Focus"},
        };
        for (const auto &[interface, member] : wanted) {
            // Empty service, path and name of the bus object match every sender. The slot is found
            // by its text, so renaming received() or changing its parameter breaks this only at
            // run time.
            if (!a11y.connect(QString(), QString(), QString::fromLatin1(interface), QString::fromLatin1(member), this,
                              SLOT(received(QDBusMessage)))) {
                problem = QStringLiteral("no signals from the accessibility bus");
                return false;
            }
        }
        // Programs send only the events someone has asked the registry for.
        for (const QString &event : events) {
            QDBusMessage registration = QDBusMessage::createMethodCall(
                QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/registry"),
                QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("RegisterEvent"));
            registration << event;
            // Waiting for the reply means the registry has answered each registration before
            // start() returns; the slots are already connected by then, so no early event is
            // missed.
            const QDBusMessage done = a11y.call(registration, QDBus::Block, WaitMs);
            if (done.type() == QDBusMessage::ErrorMessage) {
                problem = QStringLiteral("the registry took no events: ") + done.errorMessage();
                return false;
            }
        }
        return true;
    }

    QDBusConnection bus() const { return QDBusConnection(QStringLiteral("atspi-test-a11y")); }

    // Blocks the calling thread, so the program asked must not depend on this thread to answer.
    // Failures come back as an error message, not as an exception.
    QDBusMessage call(const Ref &ref, const QString &interface, const QString &method, const QVariantList &arguments = {}) const
    {
        QDBusMessage message = QDBusMessage::createMethodCall(ref.service, ref.path, interface, method);
        message.setArguments(arguments);
        return bus().call(message, QDBus::Block, WaitMs);
    }

    QVariant property(const Ref &ref, const QString &interface, const QString &name) const
    {
        const QDBusMessage reply = call(ref, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                        {interface, name});
        // An error reply can carry its text as an argument, so the type is checked as well as the
        // count. An invalid QVariant turns into an empty string or 0 in the callers.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return QVariant();
        // Get wraps the value in a D-Bus variant, which has to be opened before the value can be
        // converted.
        return reply.arguments().constFirst().value<QDBusVariant>().variant();
    }

    QString name(const Ref &ref) const
    {
        return property(ref, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("Name")).toString();
    }
    QString description(const Ref &ref) const
    {
        return property(ref, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("Description")).toString();
    }
    uint role(const Ref &ref) const
    {
        const QDBusMessage reply = call(ref, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetRole"));
        // 0 stands for no answer and equals none of the Role values above.
        return reply.arguments().isEmpty() ? 0 : reply.arguments().constFirst().toUInt();
    }
    // The state set as two 32-bit words (AtspiStateType bits).
    quint64 states(const Ref &ref) const
    {
        const QDBusMessage reply = call(ref, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetState"));
        if (reply.arguments().isEmpty())
            return 0;
        QList<uint> words;
        reply.arguments().constFirst().value<QDBusArgument>() >> words;
        // The first word holds states 0 to 31, the second 32 to 63: state 34 is bit 2 of the
        // second word and is tested here with quint64(1) << 34.
        return words.size() < 2 ? 0 : (quint64(words.at(1)) << 32) | words.at(0);
    }
    QList<Ref> children(const Ref &ref) const
    {
        const QDBusMessage reply = call(ref, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetChildren"));
        QList<Ref> result;
        if (reply.arguments().isEmpty())
            return result;
        // Must be const: that selects the reading overloads of beginArray() and beginStructure(),
        // where a non-const argument would select the writing ones. Each element is a service and
        // a path, read in that order.
        const QDBusArgument list = reply.arguments().constFirst().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            Ref child;
            QDBusObjectPath path;
            list.beginStructure();
            list >> child.service >> path;
            list.endStructure();
            child.path = path.path();
            result.append(child);
        }
        list.endArray();
        return result;
    }
    QStringList actions(const Ref &ref) const
    {
        QStringList names;
        const int count = property(ref, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("NActions")).toInt();
        for (int i = 0; i < count; ++i) {
            const QDBusMessage reply = call(ref, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("GetName"), {i});
            // A missing reply still adds an entry, so a position in the list remains the action's
            // index.
            names.append(reply.arguments().isEmpty() ? QString() : reply.arguments().constFirst().toString());
        }
        return names;
    }
    // The text of a boundary at an offset, with where it starts.
    QString textAt(const Ref &ref, int offset, Boundary boundary, int *start = nullptr) const
    {
        // The boundary is cast because the method expects an unsigned D-Bus integer. The reply
        // holds the text, its start and its end; with fewer values, `start` is left untouched.
        const QDBusMessage reply = call(ref, QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("GetTextAtOffset"),
                                        {offset, uint(boundary)});
        if (reply.arguments().size() < 3)
            return QString();
        if (start)
            *start = reply.arguments().at(1).toInt();
        return reply.arguments().at(0).toString();
    }

    // The program's application object, by its name.
    Ref application(const QString &name) const
    {
        // The registry's root object has the running applications as its children. The first whose
        // name matches, whatever its case, is taken; without one the result is a null Ref.
        const Ref desktop{QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root")};
        for (const Ref &app : children(desktop)) {
            if (this->name(app).compare(name, Qt::CaseInsensitive) == 0)
                return app;
        }
        return Ref();
    }

    // Every object under `root` that `wanted` takes, depth first (in the
    // order a reader meets them).
    QList<Ref> find(const Ref &root, const std::function<bool(const Ref &)> &wanted, int depth = 0) const
    {
        QList<Ref> found;
        // Bounds the recursion, also when objects lead back to themselves: children are read at
        // depths 0 to 30, and anything deeper is left out.
        if (depth > 30)
            return found;
        for (const Ref &child : children(root)) {
            // A match is searched further, so matches nested in it are found too. `root` itself is
            // never offered to `wanted`.
            if (wanted(child))
                found.append(child);
            found += find(child, wanted, depth + 1);
        }
        return found;
    }

    // Waits for an event that `match` takes among those not yet taken;
    // takes it and those before it.
    bool waitFor(const std::function<bool(const Event &)> &match, Event *taken = nullptr, int ms = WaitMs)
    {
        // The event loop runs between checks, which lets received() add to the queue. With A, B
        // and C queued and a match on B, A and B are removed and C stays, so waits must follow the
        // order of the events. A timeout removes nothing.
        return QTest::qWaitFor([&] {
            for (qsizetype i = 0; i < events.size(); ++i) {
                if (match(events.at(i))) {
                    if (taken)
                        *taken = events.at(i);
                    events.remove(0, i + 1);
                    return true;
                }
            }
            return false;
        }, ms);
    }
    // Call this before the action under test, or an older event of the same kind may satisfy the
    // next waitFor().
    void forgetEvents() { events.clear(); }

    QString sessionAddress;
    // Says which step of start() failed, for the test's failure message.
    QString problem;
    // Events not yet taken, oldest first. Inside start() the parameter of the same name hides this
    // queue.
    QList<Event> events;

public slots:
    void received(const QDBusMessage &message)
    {
        Event event;
        event.interface = message.interface();
        event.member = message.member();
        const QVariantList arguments = message.arguments();
        // Missing arguments leave the defaults, an empty detail and 0, so short signals are queued
        // as well.
        if (!arguments.isEmpty())
            event.detail = arguments.at(0).toString();
        if (arguments.size() > 1)
            event.detail1 = arguments.at(1).toInt();
        event.source = Ref{message.service(), message.path()};
        events.append(event);
    }

private:
    QProcess daemon;
    bool connected = false;
};

} // namespace Atspi
