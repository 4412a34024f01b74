#pragma once

#include <cstdio>
#include <string>

#include "ResultRow.h"

namespace brindlemark {

// A result sink that writes each row as a result line (path one, tab, path two, tab,
// description, CR LF) to a stream, buffered and handed on at every Flush.
class CRowPrinter : public IResultSink {
public:
    explicit CRowPrinter(std::FILE* out) : m_out(out) {}
    ~CRowPrinter() override { Flush(); }

    void AppendRow(std::string_view pathOne, std::string_view pathTwo, std::string_view description,
                   int icon) override;
    void Flush() override;

    // False once a write to the stream failed.
    bool Ok() const { return m_bOk; }

private:
    std::FILE* m_out;
    std::string m_buffer;
    bool m_bOk = true;
};

}  // namespace brindlemark
