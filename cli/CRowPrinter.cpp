/*
 * Gathers formatted rows in one string and writes them to the stream in blocks of about 64 KiB.
 * Rows of the two per-pair formats go through m_pairs, the others straight into the buffer. The
 * first error is kept in m_nError; from then on rows are refused and buffered text is dropped.
 */
#include "CRowPrinter.h"

#include <cerrno>

#include "CliPlatform.h"

namespace brindlemark {

namespace {
constexpr std::size_t kBufferLimit = 1 << 16;
}  // namespace

CRowPrinter::CRowPrinter(std::FILE* out, const CRowFormat& format)
    : m_out(out), m_format(format), m_pairs(format) {
    AppendHeader(m_buffer, m_format);
}

bool CRowPrinter::AppendRow(const CResultRow& row) {
    if (m_nError != 0) {
        return false;
    }
    if (m_format.format == OutputFormat::Status || m_format.format == OutputFormat::NameOnly) {
        m_pairs.Add(m_buffer, row);
    } else {
        AppendFormattedRow(m_buffer, row, m_format);
    }
    return m_buffer.size() < kBufferLimit || Flush();
}

bool CRowPrinter::Finish() {
    if (m_nError == 0) {
        m_pairs.End(m_buffer);
    }
    return Flush();
}

bool CRowPrinter::Flush() {
    if (m_nError != 0) {
        m_buffer.clear();
        return false;
    }
    // Cleared so that a failure that leaves errno alone is reported as EIO and not as some earlier
    // error.
    errno = 0;
    if (!m_buffer.empty() &&
        std::fwrite(m_buffer.data(), 1, m_buffer.size(), m_out) != m_buffer.size()) {
        EndIfReaderGone(m_out);
        m_nError = errno != 0 ? errno : EIO;
    }
    m_buffer.clear();
    if (m_nError == 0 && std::fflush(m_out) != 0) {
        EndIfReaderGone(m_out);
        m_nError = errno != 0 ? errno : EIO;
    }
    return m_nError == 0;
}

}  // namespace brindlemark
