#pragma once

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace voxlane::test {

// Writes a script for the speech-service stand-in to `path`: every 40th audio frame of a
// connection (0.4 s of audio) gets a final result "こんにちは". Returns whether it was written.
inline bool writeGreetingScript(const QString &path)
{
    const QJsonObject token{{"written", "こんにちは"}, {"starttime", 0}, {"endtime", 400}};
    const QJsonObject result{{"kind", "A"},
                             {"document", QJsonObject{{"text", "こんにちは"},
                                                      {"results", QJsonArray{QJsonObject{{"tokens", QJsonArray{token}},
                                                                                         {"starttime", 0},
                                                                                         {"endtime", 400},
                                                                                         {"text", "こんにちは"}}}}}}};
    const QJsonObject script{{"rules", QJsonArray{QJsonObject{{"on", "frame"}, {"every", 40}, {"send", QJsonArray{result}}}}}};
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(script).toJson()) > 0;
}

} // namespace voxlane::test
