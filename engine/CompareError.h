#pragma once

#include <stdexcept>
#include <string>

namespace brindlemark {

// A run ended because the content of a file could not be read. The rows found until then stay.
class CCompareError : public std::runtime_error {
public:
    CCompareError(std::string path, int error);
    const std::string& Path() const { return m_strPath; }
    int Error() const { return m_nError; }

private:
    std::string m_strPath;
    int m_nError;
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
