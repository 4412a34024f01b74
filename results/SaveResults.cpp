#include "SaveResults.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QString>
#include <cerrno>
#include <string>

#include "CResultModel.h"

namespace {

// Lines are collected up to this many bytes before they are written.
constexpr std::size_t kBufferBytes = std::size_t(1) << 20;

// Writes all of `buffer` to `fd` unless `error` is already set, keeps the first error in
// `error`, and empties `buffer`.
void WriteOut(int fd, std::string& buffer, int& error) {
    std::size_t done = 0;
    while (done < buffer.size() && error == 0) {
        const ssize_t n = ::write(fd, buffer.data() + done, buffer.size() - done);
        if (n < 0 && errno != EINTR) {
            error = errno;
        } else if (n > 0) {
            done += static_cast<std::size_t>(n);
        }
    }
    buffer.clear();
}

}  // namespace

int SaveResults(const CResultModel& model, const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return errno;
    }
    int error = 0;
    std::string buffer;
    for (int row = 0; row < model.RowCount() && error == 0; ++row) {
        buffer += model.Line(row);
        if (buffer.size() >= kBufferBytes) {
            WriteOut(fd, buffer, error);
        }
    }
    WriteOut(fd, buffer, error);
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    return error;
}
