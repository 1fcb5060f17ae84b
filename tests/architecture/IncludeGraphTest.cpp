// The libraries of src/ form the layers the README draws. This test reads every include of src/
// and every library's link list and fails on an edge the table below does not allow, so the picture
// stays true: a new edge is added here, on purpose, together with the README.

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

// folder -> the folders it may include from and link (its own folder is always allowed)
const std::map<QString, QSet<QString>> &allowedEdges()
{
    static const std::map<QString, QSet<QString>> edges{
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
        {QStringLiteral("views"),
         {QStringLiteral("model"), QStringLiteral("audio"), QStringLiteral("backend"),
          QStringLiteral("dictionary"), QStringLiteral("subtitles"), QStringLiteral("viewmodel"),
          QStringLiteral("caption")}},
        {QStringLiteral("app"), {QStringLiteral("platform"), QStringLiteral("viewmodel"), QStringLiteral("views")}},
    };
    return edges;
}

QString sourceRoot()
{
    return QStringLiteral(VOXLANE_SOURCE_DIR "/src");
}

QStringList libraryFolders()
{
    QStringList folders;
    QDirIterator it(sourceRoot(), QDir::Dirs | QDir::NoDotAndDotDot);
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

// Every include whose first path part names a folder of src/, as "from -> to" with the line.
std::vector<Edge> includeEdges(const QStringList &folders)
{
    static const QRegularExpression include(QStringLiteral(R"(^\s*#\s*include\s*[<"]([A-Za-z_]+)/)"),
                                            QRegularExpression::MultilineOption);
    std::vector<Edge> edges;
    for (const QString &folder : folders) {
        QDirIterator it(sourceRoot() + u'/' + folder, {QStringLiteral("*.h"), QStringLiteral("*.cpp")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString text = readText(path);
            auto matches = include.globalMatch(text);
            while (matches.hasNext()) {
                const auto match = matches.next();
                const QString target = match.captured(1);
                if (!folders.contains(target) || target == folder)
                    continue;
                const int line = text.left(match.capturedStart()).count(u'\n') + 1;
                edges.push_back({folder, target, QDir(sourceRoot()).relativeFilePath(path) + u':' + QString::number(line)});
            }
        }
    }
    return edges;
}

// The voxlane_<folder> libraries each folder's CMakeLists.txt links.
std::vector<Edge> linkEdges(const QStringList &folders)
{
    static const QRegularExpression library(QStringLiteral(R"(\bvoxlane_([a-z]+)\b)"));
    std::vector<Edge> edges;
    for (const QString &folder : folders) {
        const QString path = sourceRoot() + u'/' + folder + QStringLiteral("/CMakeLists.txt");
        const QString text = readText(path);
        auto matches = library.globalMatch(text);
        while (matches.hasNext()) {
            const QString target = matches.next().captured(1);
            if (folders.contains(target) && target != folder)
                edges.push_back({folder, target, QDir(sourceRoot()).relativeFilePath(path)});
        }
    }
    return edges;
}

QStringList forbidden(const std::vector<Edge> &edges)
{
    QStringList found;
    for (const Edge &edge : edges) {
        const auto allowed = allowedEdges().find(edge.from);
        if (allowed == allowedEdges().end() || !allowed->second.contains(edge.to))
            found.append(edge.from + QStringLiteral(" -> ") + edge.to + QStringLiteral(" (") + edge.where + u')');
    }
    return found;
}

} // namespace

TEST(IncludeGraphTest, EveryFolderOfSrcIsALayerOfTheTable)
{
    const QStringList folders = libraryFolders();
    ASSERT_FALSE(folders.isEmpty()) << sourceRoot().toStdString();
    for (const QString &folder : folders)
        EXPECT_TRUE(allowedEdges().count(folder)) << "src/" << folder.toStdString() << " is not in the layer table";
    for (const auto &[folder, targets] : allowedEdges())
        EXPECT_TRUE(folders.contains(folder)) << "the table names src/" << folder.toStdString() << ", which is gone";
}

TEST(IncludeGraphTest, IncludesAndLinksFollowOnlyAllowedEdges)
{
    const QStringList folders = libraryFolders();
    const QStringList badIncludes = forbidden(includeEdges(folders));
    EXPECT_TRUE(badIncludes.isEmpty()) << "includes outside the layers:\n" << badIncludes.join(u'\n').toStdString();
    const QStringList badLinks = forbidden(linkEdges(folders));
    EXPECT_TRUE(badLinks.isEmpty()) << "links outside the layers:\n" << badLinks.join(u'\n').toStdString();
}

TEST(IncludeGraphTest, TheTableHasNoCycle)
{
    // A depth-first walk over the allowed edges: a folder met again on its own path is a cycle.
    std::map<QString, int> state; // 0 unvisited, 1 on the path, 2 done
    QStringList cycle;
    std::function<bool(const QString &)> visit = [&](const QString &folder) {
        state[folder] = 1;
        for (const QString &next : allowedEdges().at(folder)) {
            if (state[next] == 1 || (state[next] == 0 && visit(next))) {
                cycle.prepend(next);
                return true;
            }
        }
        state[folder] = 2;
        return false;
    };
    for (const auto &[folder, targets] : allowedEdges()) {
        if (state[folder] == 0 && visit(folder)) {
            cycle.prepend(folder);
            break;
        }
    }
    EXPECT_TRUE(cycle.isEmpty()) << cycle.join(QStringLiteral(" -> ")).toStdString();
}
