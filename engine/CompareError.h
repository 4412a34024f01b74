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

// The result sink stopped the run without failing (IResultSink::Failed). Thrown from a row
// operation (AddDifferenceRow...) to the run under way, which ends as complete; a caller of a row
// operation outside a run sees it.
class CSinkStopped : public std::runtime_error {
public:
    CSinkStopped() : std::runtime_error("The results asked for no more rows") {}
};

// A run ended because the process or the system failed it, not any entry: no handle, thread or
// memory could be had (IFileSystem::SystemFailure). What a lookup or a listing answered then
// cannot be trusted, so no row is made of it; the rows found until then stay.
class CSystemFailure : public std::runtime_error {
public:
    // The failure `error` (an error code of the file system that met it, or of the C library
    // for a thread), whose text is `errorText`. what() says that the compare cannot go on.
    CSystemFailure(int error, const std::string& errorText);
    int Error() const { return m_nError; }
    const std::string& ErrorText() const { return m_strErrorText; }

private:
    int m_nError;
    std::string m_strErrorText;
};

// A run ended because it was asked to stop (CCompareEngine::RequestCancel).
class CCompareCancelled : public std::runtime_error {
public:
    CCompareCancelled() : std::runtime_error("Compare cancelled") {}
};

}  // namespace brindlemark
