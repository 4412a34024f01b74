#pragma once

#include <cstdio>
#include <string>

#include "ResultSink.h"
#include "RowFormat.h"

namespace brindlemark {

// A result sink that writes each row to a stream in a format (RowFormat.h; by default the result
// line of ResultLine.h), after the format's header, buffered and handed on at every Flush; the
// formats of a line per pair (Status, NameOnly) write a pair's line once its rows are all in
// (CPairLines), the last one at Finish. Once a write fails it refuses every further row, which
// ends the run.
class CRowPrinter : public IResultSink {
public:
    // Prints to `out` in `format`; the header, if the format has one, goes out at the first Flush.
    explicit CRowPrinter(std::FILE* out, const CRowFormat& format = {});
    ~CRowPrinter() override { Finish(); }

    bool AppendRow(const CResultRow& row) override;
    bool Flush() override;
    // Writes the line of the pair still held (Status, NameOnly), then flushes: once the run ended.
    bool Finish();

    // False once a write to the stream failed.
    bool Ok() const { return m_nError == 0; }
    // The errno value of the first failed write, 0 while none failed.
    int Error() const { return m_nError; }

private:
    std::FILE* m_out;
    CRowFormat m_format;
    CPairLines m_pairs;
    std::string m_buffer;
    int m_nError = 0;
};

}  // namespace brindlemark
