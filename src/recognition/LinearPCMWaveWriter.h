#pragma once

#include "recognition/FileRecognitionValues.h"

#include <QByteArrayView>
#include <QFile>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

namespace voxlane {

// Writes one recognition audio part as a 16 kHz mono signed 16-bit WAV file: a 44-byte header
// (written as zeros first, filled in by finish()) and the samples as handed over. The file is
// readable and writable by its owner only. A writer released while still open discards its file.
// Not synchronised: one thread at a time.
class LinearPCMWaveWriter
{
public:
    // The largest data size whose RIFF size (data size + 36) still fits 32 bits.
    static constexpr std::uint64_t maximumDataByteCount = 4'294'967'259ULL;

    // Creates the file empty (replacing any file there) with the placeholder header.
    static std::variant<std::unique_ptr<LinearPCMWaveWriter>, FileRecognitionFailure> create(const QString &path);
    ~LinearPCMWaveWriter();
    LinearPCMWaveWriter(const LinearPCMWaveWriter &) = delete;
    LinearPCMWaveWriter &operator=(const LinearPCMWaveWriter &) = delete;

    QString path() const { return m_file.fileName(); }
    static QString mimeType() { return QStringLiteral("audio/wav"); }
    std::uint32_t dataByteCount() const { return m_dataByteCount; }
    bool isClosed() const { return m_isClosed; }

    // Nothing when closed or empty; audioTooLarge when the data would pass maximumDataByteCount.
    std::optional<FileRecognitionFailure> append(QByteArrayView bytes);
    // Writes the header with the final data size and closes; nothing when already closed.
    std::optional<FileRecognitionFailure> finish();
    // Closes (when open) and deletes the file; errors are ignored.
    void discard();

    // The 44 header bytes for the data size.
    static QByteArray header(std::uint32_t dataByteCount);

private:
    explicit LinearPCMWaveWriter(const QString &path) : m_file(path) {}

    QFile m_file;
    std::uint32_t m_dataByteCount = 0;
    bool m_isClosed = false;
};

} // namespace voxlane
