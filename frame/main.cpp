/*
 * Hands the command line to CBrindlemarkApp::Run and exits with its result.
 */
#include "CBrindlemarkApp.h"

int main(int argc, char** argv) {
    CBrindlemarkApp app;
    return app.Run(argc, argv);
}
