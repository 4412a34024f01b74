#include "CompareError.h"

#include <cstring>

#include "ResultLine.h"

namespace brindlemark {

namespace {

// The message names the path as a result line would, so that no name can break it into lines.
std::string Message(const std::string& path, int error) {
    std::string message = "Cannot read \"";
    AppendPathField(message, path);
    message += "\": ";
    message += std::strerror(error);
    return message;
}

}  // namespace

CCompareError::CCompareError(std::string path, int error)
    : std::runtime_error(Message(path, error)), m_strPath(std::move(path)), m_nError(error) {}

}  // namespace brindlemark
