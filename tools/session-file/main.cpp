// session-file normalize IN OUT
//
// Reads a "session.json", checks it the way Voxlane does, and writes it to OUT in the stored form
// (pretty-printed, sorted keys, "\/", upper-case UUIDs, whole-second UTC dates, schemaVersion 4,
// real-time translations normalised). On a damaged or invalid file it prints the error on stderr,
// writes nothing and exits with 1. Wrong arguments exit with 2.

#include "model/AtomicFile.h"
#include "model/VoxlaneSession.h"

#include <QFile>
#include <QString>
#include <QTextStream>

namespace {

int fail(const QString &message)
{
    QTextStream(stderr) << "session-file: " << message << '\n';
    return 1;
}

int normalize(const QString &inputPath, const QString &outputPath)
{
    QFile input(inputPath);
    if (!input.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("%1 を読めません: %2").arg(inputPath, input.errorString()));
    const QByteArray text = input.readAll();
    if (input.error() != QFileDevice::NoError)
        return fail(QStringLiteral("%1 を読めません: %2").arg(inputPath, input.errorString()));

    const auto decoded = voxlane::decodeSession(text);
    if (!decoded.ok())
        return fail(QStringLiteral("%1 はセッションとして読めません: %2").arg(inputPath, decoded.error().description()));

    const voxlane::StoredJsonResult encoded = voxlane::encodeSession(decoded.value());
    if (!encoded.ok())
        return fail(QStringLiteral("書き出せません: %1").arg(encoded.error()));

    const auto written = voxlane::writeFileAtomically(outputPath, encoded.value());
    if (!written)
        return fail(QStringLiteral("%1 に書き込めません: %2").arg(outputPath, written.error()));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 4 && QString::fromLocal8Bit(argv[1]) == QStringLiteral("normalize"))
        return normalize(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    QTextStream(stderr) << "usage: session-file normalize IN OUT\n";
    return 2;
}
