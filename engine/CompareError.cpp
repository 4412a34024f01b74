#include "CompareError.h"

#include <cstring>

namespace brindlemark {

namespace {
std::string TextOr(std::string text, int error) {
    return text.empty() ? std::string(std::strerror(error)) : text;
}
}  // namespace

CCompareError::CCompareError(std::string path, int error, std::string errorText)
    : std::runtime_error("Cannot read \"" + path + "\": " + TextOr(errorText, error)),
      m_strPath(std::move(path)),
      m_nError(error),
      m_strErrorText(TextOr(std::move(errorText), error)) {}

}  // namespace brindlemark
