#pragma once

#include <stdexcept>
#include <string>

namespace brindlemark {

// A run ended because the content of a file could not be read. The rows found until then stay.
class CCompareError : public std::runtime_error {
public:
    // The file `path` could not be read: the error code `error` of its file system, whose text
    // is `errorText` (strerror's when none is given). what() names both.
    CCompareError(std::string path, int error, std::string errorText = {});
    const std::string& Path() const { return m_strPath; }
    int Error() const { return m_nError; }
    // The text of Error(), as its file system gives it.
    const std::string& ErrorText() const { return m_strErrorText; }

private:
    std::string m_strPath;
    int m_nError;
    std::string m_strErrorText;
};

// A run ended because the result sink reported that it failed (IResultSink). The sink knows why.
class CSinkFailed : public std::runtime_error {
public:
    CSinkFailed() : std::runtime_error("Cannot write the results") {}
};

// A run ended because it was asked to stop (CCompareEngine::RequestCancel).
class CCompareCancelled : public std::runtime_error {
public:
    CCompareCancelled() : std::runtime_error("Compare cancelled") {}
};

}  // namespace brindlemark
