// Holds the compiled resource files of this library.
#include "Resources.h"

#include <QtCore/QtGlobal>

void InitBrindlemarkResources() {
    // A static library's resources are linked only when something refers to them.
    static const bool done = [] {
        Q_INIT_RESOURCE(brindlemark);
        return true;
    }();
    (void)done;
}
