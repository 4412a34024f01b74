#include "CompareError.h"

#include <cstring>

namespace brindlemark {

CCompareError::CCompareError(std::string path, int error)
    : std::runtime_error("Cannot read \"" + path + "\": " + std::strerror(error)),
      m_strPath(std::move(path)),
      m_nError(error) {}

}  // namespace brindlemark
