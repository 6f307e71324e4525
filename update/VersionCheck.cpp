#include "app/AppDelegate.h"

// Placeholder bodies; the self-update is written in this folder.
void AppDelegate::checkForUpdates() {}
void AppDelegate::loadUpdateWindows() {}
