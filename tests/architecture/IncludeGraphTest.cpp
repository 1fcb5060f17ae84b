// The libraries of src/ form the layers the README draws, and the folders of src/views form layers
// of their own inside that library. This test reads every include of src/ and every library's link
// list and fails on an edge its table does not allow, so the picture stays true: a new edge is
// added here, on purpose, together with the README.

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace {

using EdgeTable = std::map<QString, QSet<QString>>;

// folder -> the folders it may include from and link (its own folder is always allowed)
const EdgeTable &allowedEdges()
{
    static const EdgeTable edges{
        {QStringLiteral("model"), {}},
        {QStringLiteral("platform"), {QStringLiteral("model")}},
        {QStringLiteral("audio"), {QStringLiteral("model"), QStringLiteral("platform")}},
        {QStringLiteral("backend"), {QStringLiteral("model"), QStringLiteral("platform")}},
        {QStringLiteral("subtitles"), {QStringLiteral("model"), QStringLiteral("platform")}},
        {QStringLiteral("dictionary"),
         {QStringLiteral("model"), QStringLiteral("platform"), QStringLiteral("backend")}},
        {QStringLiteral("recognition"),
         {QStringLiteral("model"), QStringLiteral("platform"), QStringLiteral("audio"), QStringLiteral("backend")}},
        {QStringLiteral("caption"), {QStringLiteral("model")}},
        {QStringLiteral("viewmodel"),
         {QStringLiteral("model"), QStringLiteral("platform"), QStringLiteral("audio"), QStringLiteral("backend"),
          QStringLiteral("recognition"), QStringLiteral("dictionary"), QStringLiteral("subtitles")}},
        // Only the folders of views that the table below lets reach audio do.
        {QStringLiteral("views"),
         {QStringLiteral("model"), QStringLiteral("audio"), QStringLiteral("backend"),
          QStringLiteral("dictionary"), QStringLiteral("subtitles"), QStringLiteral("viewmodel"),
          QStringLiteral("caption")}},
        {QStringLiteral("app"), {QStringLiteral("platform"), QStringLiteral("viewmodel"), QStringLiteral("views")}},
    };
    return edges;
}

// Folder of src/views -> the folders of src/views it may include from. From the bottom: the widget
// toolkit every window uses; the main window's state, which the panes read; the parts that show
// one thing (waveforms, media, translation, account, dictionary); the transcript and the session
// list; captions; subtitles and exports; the session workspace; the settings; the main window
// that puts the panes together; the shell that opens every window. A row may also name "audio",
// the one outer layer only some folders of views may use (for the input strip's devices and
// applications, the recorded-audio export); the others take the core's value types.
const EdgeTable &allowedViewsEdges()
{
    const QString toolkit = QStringLiteral("toolkit");
    const QString windowstate = QStringLiteral("windowstate");
    static const EdgeTable edges{
        {QStringLiteral("toolkit"), {}},
        {QStringLiteral("windowstate"), {}},
        {QStringLiteral("waveform"), {toolkit}},
        {QStringLiteral("media"), {toolkit}},
        {QStringLiteral("translation"), {toolkit}},
        {QStringLiteral("account"), {toolkit}},
        {QStringLiteral("dictionary"), {toolkit}},
        {QStringLiteral("transcript"), {toolkit, windowstate}},
        // The session row's status text still comes from the audio library's capture session.
        {QStringLiteral("sidebar"), {toolkit, windowstate, QStringLiteral("audio")}},
        {QStringLiteral("captions"), {toolkit, QStringLiteral("sidebar")}},
        {QStringLiteral("subtitles"),
         {toolkit, windowstate, QStringLiteral("waveform"), QStringLiteral("translation"), QStringLiteral("audio")}},
        {QStringLiteral("session"),
         {toolkit, windowstate, QStringLiteral("waveform"), QStringLiteral("media"), QStringLiteral("transcript"),
          QStringLiteral("captions"), QStringLiteral("subtitles"), QStringLiteral("audio")}},
        {QStringLiteral("settings"),
         {toolkit, QStringLiteral("account"), QStringLiteral("dictionary"), QStringLiteral("transcript"),
          QStringLiteral("sidebar")}},
        {QStringLiteral("mainwindow"),
         {toolkit, windowstate, QStringLiteral("transcript"), QStringLiteral("sidebar"), QStringLiteral("subtitles"),
          QStringLiteral("session")}},
        {QStringLiteral("shell"),
         {toolkit, windowstate, QStringLiteral("account"), QStringLiteral("captions"), QStringLiteral("dictionary"),
          QStringLiteral("mainwindow"), QStringLiteral("settings"), QStringLiteral("sidebar"),
          QStringLiteral("transcript"), QStringLiteral("translation")}},
    };
    return edges;
}

// Outer layers that a row of the views' table must name for its folder to include them.
const QSet<QString> &layersOnlySomeViewsUse()
{
    static const QSet<QString> layers{QStringLiteral("audio")};
    return layers;
}

// One level of the picture: the folders below `root`, the include prefix that names one of them
// ("" for src/, "views/" for src/views) and the table their edges follow.
struct Layers {
    const char *name;
    QString root;
    QString includePrefix;
    const EdgeTable &table;
    QSet<QString> restrictedOuterLayers;
};

std::vector<Layers> levels()
{
    const QString src = QStringLiteral(VOXLANE_SOURCE_DIR "/src");
    return {
        {"src", src, QString(), allowedEdges(), {}},
        {"src/views", src + QStringLiteral("/views"), QStringLiteral("views/"), allowedViewsEdges(),
         layersOnlySomeViewsUse()},
    };
}

QStringList subfolders(const QString &root)
{
    QStringList folders;
    QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        folders.append(it.fileName());
    }
    folders.sort();
    return folders;
}

QString readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

struct Edge {
    QString from;
    QString to;
    QString where;
};

// Every include that names another folder of the level (or a restricted outer layer), as
// "from -> to" with the line.
std::vector<Edge> includeEdges(const Layers &level, const QStringList &folders)
{
    static const QRegularExpression include(QStringLiteral(R"(^[ \t]*#[ \t]*include[ \t]*[<"]([A-Za-z_/]+)/)"),
                                            QRegularExpression::MultilineOption);
    std::vector<Edge> edges;
    for (const QString &folder : folders) {
        QDirIterator it(level.root + u'/' + folder, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString text = readText(path);
            auto matches = include.globalMatch(text);
            while (matches.hasNext()) {
                const auto match = matches.next();
                const QString included = match.captured(1) + u'/';
                QString target;
                if (level.includePrefix.isEmpty() || included.startsWith(level.includePrefix))
                    target = included.mid(level.includePrefix.size()).section(u'/', 0, 0);
                else if (level.restrictedOuterLayers.contains(included.section(u'/', 0, 0)))
                    target = included.section(u'/', 0, 0);
                const bool known = folders.contains(target) || level.restrictedOuterLayers.contains(target);
                if (!known || target == folder)
                    continue;
                const int line = text.left(match.capturedStart()).count(u'\n') + 1;
                edges.push_back({folder, target, QDir(level.root).relativeFilePath(path) + u':' + QString::number(line)});
            }
        }
    }
    return edges;
}

// The voxlane_<folder> libraries each folder's CMakeLists.txt links.
std::vector<Edge> linkEdges(const Layers &level, const QStringList &folders)
{
    static const QRegularExpression library(QStringLiteral(R"(\bvoxlane_([a-z]+)\b)"));
    std::vector<Edge> edges;
    for (const QString &folder : folders) {
        const QString path = level.root + u'/' + folder + QStringLiteral("/CMakeLists.txt");
        const QString text = readText(path);
        auto matches = library.globalMatch(text);
        while (matches.hasNext()) {
            const QString target = matches.next().captured(1);
            if (folders.contains(target) && target != folder)
                edges.push_back({folder, target, QDir(level.root).relativeFilePath(path)});
        }
    }
    return edges;
}

QStringList forbidden(const EdgeTable &table, const std::vector<Edge> &edges)
{
    QStringList found;
    for (const Edge &edge : edges) {
        const auto allowed = table.find(edge.from);
        if (allowed == table.end() || !allowed->second.contains(edge.to))
            found.append(edge.from + QStringLiteral(" -> ") + edge.to + QStringLiteral(" (") + edge.where + u')');
    }
    return found;
}

// A depth-first walk over the allowed edges: a folder met again on its own path closes a cycle,
// returned as the path around it (empty when there is none).
QStringList cycleIn(const EdgeTable &table)
{
    std::map<QString, int> state; // 0 unvisited, 1 on the path, 2 done
    QStringList path;
    QStringList cycle;
    std::function<bool(const QString &)> visit = [&](const QString &folder) {
        state[folder] = 1;
        path.append(folder);
        const auto row = table.find(folder);
        if (row != table.end()) {
            for (const QString &next : row->second) {
                if (state[next] == 1) {
                    cycle = path.mid(path.indexOf(next));
                    cycle.append(next);
                    return true;
                }
                if (state[next] == 0 && visit(next))
                    return true;
            }
        }
        path.removeLast();
        state[folder] = 2;
        return false;
    };
    for (const auto &[folder, targets] : table) {
        if (state[folder] == 0 && visit(folder))
            break;
    }
    return cycle;
}

} // namespace

TEST(IncludeGraphTest, EveryFolderIsALayerOfItsTable)
{
    for (const Layers &level : levels()) {
        SCOPED_TRACE(level.name);
        const QStringList folders = subfolders(level.root);
        ASSERT_FALSE(folders.isEmpty()) << level.root.toStdString();
        for (const QString &folder : folders)
            EXPECT_TRUE(level.table.count(folder)) << level.name << '/' << folder.toStdString() << " is not in the table";
        for (const auto &[folder, targets] : level.table)
            EXPECT_TRUE(folders.contains(folder)) << "the table names " << level.name << '/' << folder.toStdString()
                                                  << ", which is gone";
    }
}

TEST(IncludeGraphTest, IncludesAndLinksFollowOnlyAllowedEdges)
{
    for (const Layers &level : levels()) {
        SCOPED_TRACE(level.name);
        const QStringList folders = subfolders(level.root);
        const QStringList badIncludes = forbidden(level.table, includeEdges(level, folders));
        EXPECT_TRUE(badIncludes.isEmpty()) << "includes outside the layers:\n" << badIncludes.join(u'\n').toStdString();
        const QStringList badLinks = forbidden(level.table, linkEdges(level, folders));
        EXPECT_TRUE(badLinks.isEmpty()) << "links outside the layers:\n" << badLinks.join(u'\n').toStdString();
    }
}

TEST(IncludeGraphTest, TheTablesHaveNoCycle)
{
    for (const Layers &level : levels()) {
        const QStringList cycle = cycleIn(level.table);
        EXPECT_TRUE(cycle.isEmpty()) << level.name << ": " << cycle.join(QStringLiteral(" -> ")).toStdString();
    }
}

// The walk itself, on small tables: a cycle is found wherever it starts, a diamond is none.
TEST(IncludeGraphTest, TheCycleWalkFindsCyclesAndOnlyCycles)
{
    const auto s = [](const char *text) { return QString::fromLatin1(text); };
    struct Case {
        const char *name;
        EdgeTable table;
        bool hasCycle;
    };
    const Case cases[] = {
        {"chain", {{s("a"), {s("b")}}, {s("b"), {s("c")}}, {s("c"), {}}}, false},
        {"diamond", {{s("a"), {s("b"), s("c")}}, {s("b"), {s("d")}}, {s("c"), {s("d")}}, {s("d"), {}}}, false},
        {"two folders", {{s("a"), {s("b")}}, {s("b"), {s("a")}}}, true},
        {"deep back edge", {{s("a"), {s("b")}}, {s("b"), {s("c")}}, {s("c"), {s("d")}}, {s("d"), {s("b")}}}, true},
        {"edge to a folder without a row", {{s("a"), {s("z")}}}, false},
    };
    for (const Case &c : cases) {
        const QStringList cycle = cycleIn(c.table);
        EXPECT_EQ(!cycle.isEmpty(), c.hasCycle) << c.name << ": " << cycle.join(QStringLiteral(" -> ")).toStdString();
        if (!cycle.isEmpty()) {
            EXPECT_EQ(cycle.first(), cycle.last()) << c.name;
        }
    }
}
