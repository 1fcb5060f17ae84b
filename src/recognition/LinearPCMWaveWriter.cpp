/*
 * Writes a WAV file whose sizes are known only at the end: create() reserves 44 zero bytes,
 * append() adds samples and counts them, and finish() goes back to fill in the header. Once
 * m_isClosed is set, append() and finish() do nothing and report no failure, while discard() still
 * deletes the file.
 */
#include "LinearPCMWaveWriter.h"

#include <QtEndian>

namespace voxlane {

namespace {

FileRecognitionFailure fileFailure(const QFile &file)
{
    return FileRecognitionFailure::other(file.fileName() + QStringLiteral(": ") + file.errorString());
}

void putLE32(char *target, std::uint32_t value) { qToLittleEndian(value, target); }
void putLE16(char *target, std::uint16_t value) { qToLittleEndian(value, target); }

} // namespace

QByteArray LinearPCMWaveWriter::header(std::uint32_t dataByteCount)
{
    QByteArray bytes(44, '\0');
    char *h = bytes.data();
    memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: one second of audio, 32000 bytes, gives
    // 32036 here and 32000 in the data chunk.
    putLE32(h + 4, dataByteCount + 36);
    memcpy(h + 8, "WAVE", 4);
    memcpy(h + 12, "fmt ", 4);
    putLE32(h + 16, 16);
    putLE16(h + 20, 1);
    putLE16(h + 22, 1);
    putLE32(h + 24, 16000);
    // Bytes per second: 16000 samples of 2 bytes on one channel.
    putLE32(h + 28, 32000);
    putLE16(h + 32, 2);
    putLE16(h + 34, 16);
    memcpy(h + 36, "data", 4);
    putLE32(h + 40, dataByteCount);
    return bytes;
}

std::variant<std::unique_ptr<LinearPCMWaveWriter>, FileRecognitionFailure> LinearPCMWaveWriter::create(const QString &path)
{
    std::unique_ptr<LinearPCMWaveWriter> writer(new LinearPCMWaveWriter(path));
    if (!writer->m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        // Keeps the destructor from calling discard(), which would delete a file at this path that
        // could not be opened.
        writer->m_isClosed = true;
        return fileFailure(writer->m_file);
    }
    writer->m_file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (writer->m_file.write(QByteArray(44, '\0')) != 44) {
        // Taken before discard(), because closing a QFile can reset its error text.
        const FileRecognitionFailure failure = fileFailure(writer->m_file);
        writer->discard();
        return failure;
    }
    return writer;
}

LinearPCMWaveWriter::~LinearPCMWaveWriter()
{
    if (!m_isClosed)
        discard();
}

std::optional<FileRecognitionFailure> LinearPCMWaveWriter::append(QByteArrayView bytes)
{
    if (m_isClosed || bytes.isEmpty())
        return std::nullopt;
    // Added in 64 bits so that the sum cannot wrap before the check.
    const std::uint64_t total = std::uint64_t(m_dataByteCount) + std::uint64_t(bytes.size());
    if (total > maximumDataByteCount)
        return ACPAsyncRecognitionError::audioTooLarge(qint64(total));
    if (m_file.write(bytes.data(), bytes.size()) != bytes.size())
        return fileFailure(m_file);
    m_dataByteCount = std::uint32_t(total);
    return std::nullopt;
}

std::optional<FileRecognitionFailure> LinearPCMWaveWriter::finish()
{
    if (m_isClosed)
        return std::nullopt;
    // Set first, so that a second finish() does nothing even after a failure here, and the
    // destructor leaves the file in place.
    m_isClosed = true;
    const QByteArray bytes = header(m_dataByteCount);
    if (!m_file.seek(0) || m_file.write(bytes) != bytes.size() || !m_file.flush()) {
        const FileRecognitionFailure failure = fileFailure(m_file);
        m_file.close();
        return failure;
    }
    m_file.close();
    // close() returns nothing, so a failure while closing shows only in the error state.
    if (m_file.error() != QFileDevice::NoError)
        return fileFailure(m_file);
    return std::nullopt;
}

void LinearPCMWaveWriter::discard()
{
    if (!m_isClosed) {
        m_isClosed = true;
        m_file.close();
    }
    // Runs for a closed writer too, so a finished file can still be removed.
    QFile::remove(m_file.fileName());
}

} // namespace voxlane
