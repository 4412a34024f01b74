#include "CRowPrinter.h"

namespace brindlemark {

namespace {
constexpr std::size_t kBufferLimit = 1 << 16;

}  // namespace

void CRowPrinter::AppendRow(std::string_view pathOne, std::string_view pathTwo,
                            std::string_view description, int /*icon*/) {
    AppendResultLine(m_buffer, pathOne, pathTwo, description);
    if (m_buffer.size() >= kBufferLimit) {
        Flush();
    }
}

void CRowPrinter::Flush() {
    if (!m_buffer.empty()) {
        if (std::fwrite(m_buffer.data(), 1, m_buffer.size(), m_out) != m_buffer.size()) {
            m_bOk = false;
        }
        m_buffer.clear();
    }
    if (std::fflush(m_out) != 0) {
        m_bOk = false;
    }
}

}  // namespace brindlemark
