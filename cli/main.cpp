#include <cstdio>

#include "CliApp.h"
#include "platform/IFileSystem.h"

int main(int argc, char** argv) {
    return brindlemark::RunCli(argc, argv, stdout, stderr, brindlemark::NativeFileSystem());
}
