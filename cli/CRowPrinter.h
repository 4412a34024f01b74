#pragma once

#include <cstdio>
#include <string>

#include "ResultSink.h"

namespace brindlemark {

// A result sink that writes each row as its result line (ResultLine.h) to a stream, buffered and
// handed on at every Flush. Once a write fails it refuses every further row, which ends the run.
class CRowPrinter : public IResultSink {
public:
    explicit CRowPrinter(std::FILE* out) : m_out(out) {}
    ~CRowPrinter() override { Flush(); }

    bool AppendRow(const CResultRow& row) override;
    bool Flush() override;

    // False once a write to the stream failed.
    bool Ok() const { return m_nError == 0; }
    // The errno value of the first failed write, 0 while none failed.
    int Error() const { return m_nError; }

private:
    std::FILE* m_out;
    std::string m_buffer;
    int m_nError = 0;
};

}  // namespace brindlemark
