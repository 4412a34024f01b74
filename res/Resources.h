#pragma once

// Registers the images of this library (":/images/..."). Call once, after the application
// object exists and before any image is loaded; further calls do nothing.
void InitBrindlemarkResources();
