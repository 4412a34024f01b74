#include "SaveResults.h"

#include <QFile>
#include <QString>
#include <string>

#include "CResultModel.h"

namespace {

// Lines are collected up to this many bytes before they are written.
constexpr std::size_t kBufferBytes = std::size_t(1) << 20;

// Writes all of `buffer` to `file` unless an error is already kept in `error`, keeps the first
// error there, and empties `buffer`.
void WriteOut(QFile& file, std::string& buffer, QString& error) {
    if (error.isEmpty() && !buffer.empty() &&
        file.write(buffer.data(), qint64(buffer.size())) != qint64(buffer.size())) {
        error = file.errorString();
    }
    buffer.clear();
}

}  // namespace

QString SaveResults(const CResultModel& model, const QString& path) {
    // Unbuffered: each block goes to the system as it is written, so that a full disk is seen at
    // the write that meets it.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        return file.errorString();
    }
    QString error;
    std::string buffer;
    for (int row = 0; row < model.RowCount() && error.isEmpty(); ++row) {
        buffer += model.Line(row);
        if (buffer.size() >= kBufferBytes) {
            WriteOut(file, buffer, error);
        }
    }
    WriteOut(file, buffer, error);
    file.close();
    if (error.isEmpty() && file.error() != QFileDevice::NoError) {
        error = file.errorString();
    }
    return error;
}
