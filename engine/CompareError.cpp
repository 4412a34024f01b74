#include "CompareError.h"

#include <cstring>

#include "ResultLine.h"

namespace brindlemark {

namespace {

std::string TextOr(std::string text, int error) {
    return text.empty() ? std::string(std::strerror(error)) : text;
}

// The message names the path as a result line would, so that no name can break it into lines.
std::string Message(const std::string& path, const std::string& errorText) {
    std::string message = "Cannot read \"";
    AppendPathField(message, path);
    message += "\": ";
    message += errorText;
    return message;
}

}  // namespace

CCompareError::CCompareError(std::string path, int error, std::string errorText)
    : std::runtime_error(Message(path, TextOr(errorText, error))),
      m_strPath(std::move(path)),
      m_nError(error),
      m_strErrorText(TextOr(std::move(errorText), error)) {}

CSystemFailure::CSystemFailure(int error, const std::string& errorText)
    : std::runtime_error("Cannot go on: " + errorText),
      m_nError(error),
      m_strErrorText(errorText) {}

}  // namespace brindlemark
