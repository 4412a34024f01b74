#pragma once

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace brindlemark {

// A live line of progress on `err`: the text `text()` gives, renewed every 250 ms on a thread of
// its own until the line is destroyed, which erases it.
class CStatusLine {
public:
    CStatusLine(std::FILE* err, std::function<std::string()> text);
    ~CStatusLine();
    CStatusLine(const CStatusLine&) = delete;
    CStatusLine& operator=(const CStatusLine&) = delete;

private:
    void Run();

    std::FILE* m_err;
    std::function<std::string()> m_text;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_bStop = false;
    std::size_t m_nWidth = 0;
    std::thread m_thread;
};

}  // namespace brindlemark
