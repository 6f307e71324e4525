#include "app/AppDelegate.h"

// Placeholder bodies; the visit history is written in this folder.
void AppDelegate::writeHistoryEntry(const QString &) {}
void AppDelegate::loadHistorySheet() {}
