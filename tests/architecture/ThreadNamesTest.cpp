// Every thread docs/threads.md lists is named in the code as listed, one way: a QThread by its
// objectName, a PipeWire thread loop by the name it is made with, every other thread through
// setCurrentThreadName (directly or through the serial queue, the worker task or parallelFor,
// which call it). The names fit the 15 bytes the system keeps, so top -H and gdb show them whole,
// and nothing outside the one helper names a thread by the system call itself.

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <map>

namespace {

QString sourceRoot()
{
    return QStringLiteral(VOXLANE_SOURCE_DIR);
}

QString readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// The names in the first column of the table, those written as code.
QStringList listedNames()
{
    QStringList names;
    static const QRegularExpression row(QStringLiteral(R"(^\| `([a-z0-9-]+)`)"), QRegularExpression::MultilineOption);
    const QString text = readText(sourceRoot() + QStringLiteral("/docs/threads.md"));
    for (auto match = row.globalMatch(text); match.hasNext();)
        names << match.next().captured(1);
    return names;
}

// Every source file of src/ by its path under src/.
std::map<QString, QString> sources()
{
    std::map<QString, QString> files;
    QDirIterator it(sourceRoot() + QStringLiteral("/src"), {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files[path.mid(sourceRoot().size() + 5)] = readText(path);
    }
    return files;
}

} // namespace

TEST(ThreadNames, EveryListedThreadIsNamedSoInTheCode)
{
    const QStringList names = listedNames();
    ASSERT_GE(names.size(), 20) << "docs/threads.md lists fewer threads than expected; was the table rewritten?";
    const std::map<QString, QString> files = sources();
    // A naming call, then (within a short distance, the arguments of that call) the name as a literal.
    static const QRegularExpression naming(QStringLiteral(
        R"((setObjectName|setCurrentThreadName|pw_thread_loop_new|SerialQueue>?|WorkerThreadTask>?|parallelFor)\s*\()"));
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_LE(name.toUtf8().size(), 15) << "the system keeps only 15 bytes of a thread's name";
        const QString literal = u'"' + name + u'"';
        bool named = false;
        for (const auto &[path, text] : files) {
            for (auto match = naming.globalMatch(text); match.hasNext() && !named;) {
                const auto m = match.next();
                named = text.mid(m.capturedEnd(), 120).contains(literal);
            }
            if (named)
                break;
        }
        EXPECT_TRUE(named) << "no thread is named " << literal.toStdString() << " in src/";
    }
}

TEST(ThreadNames, OnlyTheHelperCallsTheSystemToNameAThread)
{
    for (const auto &[path, text] : sources()) {
        if (path == QStringLiteral("model/ThreadName.cpp"))
            continue;
        EXPECT_FALSE(text.contains(QStringLiteral("pthread_setname_np")) || text.contains(QStringLiteral("PR_SET_NAME")))
            << path.toStdString() << " names a thread itself; use setCurrentThreadName (model/ThreadName.h)";
    }
}
