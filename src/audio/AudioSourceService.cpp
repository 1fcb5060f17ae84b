/*
 * Lists the audio devices and applications found in a PipeWire graph and reports when those lists
 * may have changed. Each read takes a snapshot of the graph, which free functions turn into sorted
 * lists without touching the service's state. Monitoring and asynchronous reads share one serial
 * queue, so their callbacks run there and not on the PipeWire loop thread. A Monitoring object,
 * shared by the service, the queued tasks and the listener, decides whether a change still reaches
 * the handler.
 */
#include "audio/AudioSourceService.h"

#include "audio/SerialQueue.h"
#include "platform/PipeWireCore.h"

#include <QCollator>
#include <QCoreApplication>
#include <QHash>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <unistd.h>

namespace voxlane {

size_t qHash(const AudioDevice &device, size_t seed)
{
    return qHashMulti(seed, device.id, device.uid, device.name, device.isSystemDefault);
}

// The ids are folded in one after another, so their order affects the hash. audioApplicationsOf
// sorts them, which gives the same set of clients the same hash.
size_t qHash(const AudioApplication &application, size_t seed)
{
    seed = qHashMulti(seed, application.bundleID, application.name);
    for (std::uint32_t id : application.processObjectIDs)
        seed = qHashMulti(seed, id);
    return seed;
}

QString AudioSourceServiceError::description() const
{
    // `operation` is the start of the sentence, so readGraph's texts must read naturally before
    // it, as in "一覧の取得に失敗しました（PipeWire: -5）".
    return operation + QStringLiteral("に失敗しました（PipeWire: ") + QString::number(status) + QStringLiteral("）");
}

OwnProcessIdentity OwnProcessIdentity::current()
{
    OwnProcessIdentity identity;
    // audioApplicationsOf leaves out this process's own streams by either value: the process id
    // first, then the identifier.
    identity.processID = ::getpid();
    // PipeWire names a client's binary after the executable; that is our identifier.
    identity.bundleID = QString::fromLocal8Bit(program_invocation_short_name);
    return identity;
}

namespace {

QString text(const std::string &value)
{
    return QString::fromStdString(value);
}

bool isDeviceOf(const std::string &mediaClass, AudioDirection direction)
{
    return direction == AudioDirection::Input ? PipeWireMediaClass::isInputDevice(mediaClass)
                                              : PipeWireMediaClass::isOutputDevice(mediaClass);
}

// The order of the desktop's file browser: case-insensitive, digit runs compared by value, the
// rest by the user's locale. (QCollator's own numeric mode is missing where Qt collates without
// ICU, so digit runs are split off here.)
class NaturalOrder
{
public:
    NaturalOrder() { m_collator.setCaseSensitivity(Qt::CaseInsensitive); }

    // Walks both strings in step, one run of digits or non-digits at a time, and the first unequal
    // run decides. For "Mic 10" and "Mic 2" the runs "Mic " are equal, then 10 is greater than 2,
    // so "Mic 2" comes first.
    int compare(const QString &a, const QString &b) const
    {
        qsizetype i = 0, j = 0;
        while (i < a.size() && j < b.size()) {
            const bool digitA = a[i].isDigit(), digitB = b[j].isDigit();
            const qsizetype endA = runEnd(a, i, digitA), endB = runEnd(b, j, digitB);
            int result = 0;
            if (digitA && digitB)
                result = compareNumbers(QStringView(a).mid(i, endA - i), QStringView(b).mid(j, endB - j));
            else
                result = m_collator.compare(QStringView(a).mid(i, endA - i), QStringView(b).mid(j, endB - j));
            if (result != 0)
                return result;
            i = endA;
            j = endB;
        }
        // All shared runs were equal, so at least one string is used up; the one with text left
        // sorts after the other.
        return (i < a.size()) - (j < b.size());
    }

private:
    // The caller passes the class of the character at `from`, so the run is at least one character
    // long and compare() moves forward on each turn.
    static qsizetype runEnd(const QString &s, qsizetype from, bool digits)
    {
        while (from < s.size() && s[from].isDigit() == digits)
            ++from;
        return from;
    }
    // Compares without converting to an integer, so a digit run of any length cannot overflow.
    // With leading zeros gone the longer run is the larger number, and equal lengths are decided
    // by the first differing digit. "007" and "7" are equal; the last zero is kept so that "000"
    // remains "0".
    static int compareNumbers(QStringView a, QStringView b)
    {
        while (a.size() > 1 && a.front() == QLatin1Char('0'))
            a = a.mid(1);
        while (b.size() > 1 && b.front() == QLatin1Char('0'))
            b = b.mid(1);
        if (a.size() != b.size())
            return a.size() < b.size() ? -1 : 1;
        for (qsizetype k = 0; k < a.size(); ++k) {
            if (a[k] != b[k])
                return a[k].digitValue() < b[k].digitValue() ? -1 : 1;
        }
        return 0;
    }

    QCollator m_collator;
};

// Gives a readable name to an application that states none: "com.example.browser" becomes
// "browser". An identifier made of dots alone has no parts and is returned whole.
QString lastIdentifierComponent(const QString &identifier)
{
    const QStringList parts = identifier.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    return parts.isEmpty() ? identifier : parts.last();
}

} // namespace

// Keeps the nodes of the wanted direction that have matching audio ports and some name to show,
// with the default device first.
std::vector<AudioDevice> audioDevicesOf(const PipeWireGraph &graph, AudioDirection direction)
{
    const std::optional<std::string> &defaultName =
        direction == AudioDirection::Input ? graph.defaultSourceName : graph.defaultSinkName;
    std::vector<AudioDevice> devices;
    for (const auto &[id, node] : graph.nodes) {
        if (!isDeviceOf(node.mediaClass, direction))
            continue;
        // A source offers its audio on output ports, a sink takes it on input ports.
        if (graph.audioPorts(id, direction == AudioDirection::Input).empty())
            continue;
        // Names are tried from the most readable to the most technical. A node with none of the
        // three is left out, as there would be nothing to show.
        std::string name = node.prop("node.description");
        if (name.empty())
            name = node.prop("node.nick");
        if (name.empty())
            name = node.prop("node.name");
        if (name.empty())
            continue;
        const std::string nodeName = node.prop("node.name");
        AudioDevice device;
        device.id = id;
        // The node name is preferred as uid because PipeWire hands out ids anew, so an id does not
        // identify a device across reconnections. The decimal id is the fallback.
        device.uid = nodeName.empty() ? QString::number(id) : text(nodeName);
        device.name = text(name);
        // The graph states its default by node name, so a node without one cannot be matched and
        // is not marked.
        device.isSystemDefault = defaultName && !nodeName.empty() && *defaultName == nodeName;
        devices.push_back(std::move(device));
    }
    const NaturalOrder collator;
    // The default flag outranks the name. The sort is stable, so devices whose names compare equal
    // keep the order of the graph's nodes.
    std::stable_sort(devices.begin(), devices.end(), [&](const AudioDevice &a, const AudioDevice &b) {
        if (a.isSystemDefault != b.isSystemDefault)
            return a.isSystemDefault;
        return collator.compare(a.name, b.name) < 0;
    });
    return devices;
}

// Works in three passes: collect the playback streams with their owners, choose the applications
// that helpers can be grouped under, then merge the streams into one entry per application. The
// choice needs all streams first, because a helper may appear before its main application.
std::vector<AudioApplication> audioApplicationsOf(const PipeWireGraph &graph, const OwnProcessIdentity &self)
{
    // One playback stream: who owns it. A stream may name its application itself; otherwise its
    // client does.
    struct Stream
    {
        std::uint32_t clientId = 0;
        QString identifier;
        QString name; // "application.name", may be empty
    };
    std::vector<Stream> streams;
    for (const auto &[id, node] : graph.nodes) {
        // Client id 0 is taken as no owner, so such a stream cannot be assigned to an application.
        if (!PipeWireMediaClass::isPlaybackStream(node.mediaClass) || node.clientId == 0)
            continue;
        const auto clientIt = graph.clients.find(node.clientId);
        // The client may be absent from the snapshot. clientProp then yields empty strings, and
        // the stream is judged by its own properties.
        const PipeWireClient *client = clientIt == graph.clients.end() ? nullptr : &clientIt->second;
        auto clientProp = [&](const char *key) { return client ? client->prop(key) : std::string(); };

        // The first non-empty value wins: the stream's own, the one its client states, then the
        // one PipeWire recorded for the client's connection.
        const std::string pid = !node.prop("application.process.id").empty() ? node.prop("application.process.id")
                                : !clientProp("application.process.id").empty() ? clientProp("application.process.id")
                                                                                 : clientProp("pipewire.sec.pid");
        // Text that is not a number converts to 0, which does not match this process, so the
        // stream stays in.
        if (!pid.empty() && QString::fromStdString(pid).toLongLong() == self.processID)
            continue;

        Stream stream;
        stream.clientId = node.clientId;
        std::string identifier = node.prop("application.id");
        if (identifier.empty())
            identifier = node.prop("application.process.binary");
        // Identifier and name come from the same place. A stream that identifies itself does not
        // borrow its client's name, which may belong to another program, such as a shared sound
        // server client.
        if (!identifier.empty()) {
            stream.name = text(node.prop("application.name"));
        } else {
            identifier = clientProp("application.id");
            if (identifier.empty())
                identifier = clientProp("application.process.binary");
            stream.name = text(clientProp("application.name"));
        }
        if (identifier.empty())
            continue;
        stream.identifier = text(identifier);
        // Catches own streams that the process id did not reveal. It also drops streams of any
        // other process with the same identifier.
        if (!self.bundleID.isEmpty() && stream.identifier == self.bundleID)
            continue;
        streams.push_back(std::move(stream));
    }

    // Applications that name themselves are the candidates under which helper identifiers
    // (com.example.browser.media for com.example.browser) are gathered; first named wins.
    std::vector<std::pair<QString, QString>> candidates; // identifier, name, in order of appearance
    for (const Stream &stream : streams) {
        if (stream.name.isEmpty())
            continue;
        const bool known = std::any_of(candidates.begin(), candidates.end(),
                                       [&](const auto &c) { return c.first == stream.identifier; });
        if (!known)
            candidates.emplace_back(stream.identifier, stream.name);
    }

    // The streams gathered under one identifier, with the name to show and the ids of the clients
    // that own them.
    struct Entry
    {
        QString name;
        std::vector<std::uint32_t> clients;
    };
    // The map finds an entry by identifier, while `order` remembers first appearance, which a
    // sorted map would lose.
    std::map<QString, Entry> entries;
    std::vector<QString> order;
    for (const Stream &stream : streams) {
        const std::pair<QString, QString> *match = nullptr;
        for (const auto &candidate : candidates) {
            // The added dot keeps "com.example.browser2" from being taken for a helper of
            // "com.example.browser".
            const bool matches = stream.identifier == candidate.first
                                 || stream.identifier.startsWith(candidate.first + QLatin1Char('.'));
            // The longest match wins: with both "com.example" and "com.example.browser" as
            // candidates, "com.example.browser.media" goes to the latter.
            if (matches && (!match || candidate.first.size() > match->first.size()))
                match = &candidate;
        }
        const QString key = match ? match->first : stream.identifier;
        const QString name = match ? match->second : lastIdentifierComponent(stream.identifier);
        auto [it, inserted] = entries.try_emplace(key, Entry{name, {}});
        if (inserted)
            order.push_back(key);
        // A client with several streams is listed once.
        if (std::find(it->second.clients.begin(), it->second.clients.end(), stream.clientId) == it->second.clients.end())
            it->second.clients.push_back(stream.clientId);
    }

    std::vector<AudioApplication> applications;
    for (const QString &key : order) {
        Entry &entry = entries[key];
        // Sorted so that the same clients give the same list, whatever order their streams
        // appeared in.
        std::sort(entry.clients.begin(), entry.clients.end());
        applications.push_back({key, entry.name, entry.clients});
    }
    const NaturalOrder collator;
    // Stable, so applications whose names compare equal stay in order of first appearance.
    std::stable_sort(applications.begin(), applications.end(),
                     [&](const AudioApplication &a, const AudioApplication &b) { return collator.compare(a.name, b.name) < 0; });
    return applications;
}

// The state of one startMonitoring call. Queued tasks and the listener hold it by shared_ptr, so
// it outlives stopMonitoring and late tasks can still see that they are no longer wanted.
struct AudioSourceService::Monitoring
{
    // Guards `active` and `listenerToken`, and is held while the handler runs, so that
    // stopMonitoring waits for a handler call under way and no other (recursive: the handler may
    // stop the monitoring itself).
    std::recursive_mutex lock;
    bool active = true;
    // 0 means that no listener has been stored yet, or that it has already been taken for removal.
    int listenerToken = 0;
    std::function<void()> handler;
};

AudioSourceService::AudioSourceService() : m_monitoringQueue(std::make_unique<SerialQueue>("audio-sources")) {}

AudioSourceService::~AudioSourceService()
{
    // Comes first so that a start still waiting in the queue finds itself inactive and removes the
    // listener it has just added. The queue is then ended by hand while the other members still
    // exist, because posted reads use them through `this`.
    stopMonitoring();
    // The queue runs what is still posted (a start of monitoring that is dropped, reads whose
    // answers go to their owners), then ends.
    m_monitoringQueue.reset();
}

// Replaces any earlier monitoring and returns without waiting for the listener to be registered;
// that happens on the queue, where the handler is also called.
void AudioSourceService::startMonitoring(std::function<void()> handler)
{
    stopMonitoring();
    auto shared = std::make_shared<Monitoring>();
    shared->handler = std::move(handler);
    {
        std::lock_guard lock(m_monitoringLock);
        m_monitoring = shared;
    }
    // The tasks capture the queue and the shared state rather than the service itself.
    SerialQueue *queue = m_monitoringQueue.get();
    queue->post([queue, shared] {
        // Learn what exists now, so that only later changes are reported.
        PipeWireGraph present;
        PipeWireCore::shared().snapshot(present);
        // The listener runs on the PipeWire loop thread; it only posts.
        const int token = PipeWireCore::shared().addListener([queue, shared](const PipeWireGraph &,
                                                                            const PipeWireChange &change) {
            // Nodes count only when they are devices or playback streams, the kinds the lists are
            // built from. A change of defaults alters the order and the default mark, and a
            // disconnection affects everything. Other kinds of change are ignored.
            bool relevant = false;
            switch (change.kind) {
            case PipeWireChangeKind::NodeAdded:
            case PipeWireChangeKind::NodeRemoved:
                relevant = PipeWireMediaClass::isDevice(change.mediaClass)
                           || PipeWireMediaClass::isPlaybackStream(change.mediaClass);
                break;
            case PipeWireChangeKind::DefaultsChanged:
            case PipeWireChangeKind::Disconnected:
                relevant = true;
                break;
            default:
                break;
            }
            // Whether monitoring is still active is checked when the task runs, not here, so a
            // change queued before a stop is dropped after it.
            if (relevant)
                queue->post([shared] {
                    std::lock_guard lock(shared->lock);
                    if (shared->active)
                        shared->handler();
                });
        });
        // One lock spans the check and the storing of the token. A concurrent stopMonitoring thus
        // either finds the token and removes the listener, or has cleared `active` first and
        // leaves the removal to this task.
        std::unique_lock lock(shared->lock);
        if (shared->active) {
            // Stored before the handler runs, because the handler may call stopMonitoring, which
            // must find the token.
            shared->listenerToken = token;
            // What changed between the caller's last look and now is reported once.
            shared->handler();
            return;
        }
        lock.unlock();
        PipeWireCore::shared().removeListener(token); // stopped meanwhile
    });
}

// Once this returns on a thread other than the handler's, the handler is not called again for this
// monitoring. Called from the handler, it passes through the recursive lock instead of waiting for
// itself.
void AudioSourceService::stopMonitoring()
{
    std::shared_ptr<Monitoring> monitoring;
    {
        // Moving the pointer out lets just one of several concurrent callers do the stopping. This
        // lock is released before waiting on the monitoring's own lock; otherwise a handler that
        // calls stopMonitoring would deadlock with a caller waiting for that handler.
        std::lock_guard lock(m_monitoringLock);
        monitoring = std::move(m_monitoring);
    }
    if (!monitoring)
        return;
    int token = 0;
    {
        // Waits for a handler call under way; calls posted later find the monitoring inactive.
        std::lock_guard lock(monitoring->lock);
        monitoring->active = false;
        // Taken under the lock but used after it is released. It is still 0 if the start task has
        // not stored it, and that task then removes its own listener.
        token = std::exchange(monitoring->listenerToken, 0);
    }
    if (token)
        PipeWireCore::shared().removeListener(token);
}

Result<void, AudioSourceServiceError> AudioSourceService::readGraph(PipeWireGraph &graph) const
{
    bool connectionFailed = false;
    // A negative result is the failure and becomes the error's status. connectionFailed only picks
    // the wording: the list could not be obtained, or could not be read.
    if (const int result = PipeWireCore::shared().snapshot(graph, &connectionFailed); result < 0)
        return AudioSourceServiceError{connectionFailed ? QStringLiteral("一覧の取得") : QStringLiteral("一覧の読み込み"), result};
    return {};
}

AudioSourceList<AudioDevice> AudioSourceService::inputDevices() const
{
    PipeWireGraph graph;
    if (auto read = readGraph(graph); !read)
        return read.error();
    return audioDevicesOf(graph, AudioDirection::Input);
}

AudioSourceList<AudioDevice> AudioSourceService::outputDevices() const
{
    PipeWireGraph graph;
    if (auto read = readGraph(graph); !read)
        return read.error();
    return audioDevicesOf(graph, AudioDirection::Output);
}

AudioSourceList<AudioApplication> AudioSourceService::audioApplications() const
{
    PipeWireGraph graph;
    if (auto read = readGraph(graph); !read)
        return read.error();
    return audioApplicationsOf(graph, OwnProcessIdentity::current());
}

// Takes a single snapshot for all three lists, so they describe the same moment, which three
// separate calls would not ensure. A failed read puts the same error in each list.
AudioSourceListing AudioSourceService::sources() const
{
    PipeWireGraph graph;
    if (auto read = readGraph(graph); !read)
        return {read.error(), read.error(), read.error()};
    return {audioDevicesOf(graph, AudioDirection::Input), audioDevicesOf(graph, AudioDirection::Output),
            audioApplicationsOf(graph, OwnProcessIdentity::current())};
}

// Merges requests: three calls made before the queued read starts cause one read and three
// answers. The `done` callbacks run on the queue, in the order they were handed in, so a slow one
// delays monitoring reports too.
void AudioSourceService::readSourcesAsync(std::function<void(AudioSourceListing)> done)
{
    std::shared_ptr<SourcesWaiters> waiters;
    {
        std::lock_guard lock(m_readLock);
        if (m_waitingRead) {
            m_waitingRead->push_back(std::move(done));
            return;
        }
        waiters = m_waitingRead = std::make_shared<SourcesWaiters>();
        waiters->push_back(std::move(done));
    }
    m_monitoringQueue->post([this, waiters] {
        {
            // Requests from now on are answered by the next read.
            std::lock_guard lock(m_readLock);
            // Cleared before the snapshot is taken, so a request that arrives during the read gets
            // a newer one instead of a possibly outdated answer. After this no one else can reach
            // the list, which is why it is walked below without the lock.
            if (m_waitingRead == waiters)
                m_waitingRead.reset();
        }
        const AudioSourceListing listing = sources();
        for (const auto &done : *waiters)
            done(listing);
    });
}

} // namespace voxlane
