/*
 * Redraws one line from a worker thread, whose timed wait doubles as its clock. The destructor
 * sets the flag under the mutex, wakes and joins the thread, and can then read m_nWidth without a
 * lock.
 */
#include "CStatusLine.h"

#include <algorithm>
#include <chrono>

namespace brindlemark {

CStatusLine::CStatusLine(std::FILE* err, std::function<std::string()> text)
    : m_err(err), m_text(std::move(text)) {
    m_thread = std::thread([this] { Run(); });
}

CStatusLine::~CStatusLine() {
    {
        std::lock_guard lock(m_mutex);
        m_bStop = true;
    }
    m_wake.notify_one();
    m_thread.join();
    if (m_nWidth > 0) {
        std::fprintf(m_err, "\r%*s\r", static_cast<int>(m_nWidth), "");
        std::fflush(m_err);
    }
}

void CStatusLine::Run() {
    std::unique_lock lock(m_mutex);
    while (!m_wake.wait_for(lock, std::chrono::milliseconds(250), [this] { return m_bStop; })) {
        const std::string line = m_text();
        // Pads with blanks to the widest line so far: after 30 characters, a line of 22 gets 8.
        std::fprintf(m_err, "\r%s%*s", line.c_str(),
                     static_cast<int>(m_nWidth > line.size() ? m_nWidth - line.size() : 0), "");
        std::fflush(m_err);
        m_nWidth = std::max(m_nWidth, line.size());
    }
}

}  // namespace brindlemark
