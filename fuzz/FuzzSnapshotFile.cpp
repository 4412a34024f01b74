// libFuzzer target: the input is the bytes of a snapshot file.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brindlemark::fuzz;
    static const std::string path = ScratchPath("file.db");
    WriteFile(path, std::string_view(reinterpret_cast<const char*>(data), size));
    Exercise(path);
    return 0;
}
