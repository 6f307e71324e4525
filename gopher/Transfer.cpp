#include "app/AppDelegate.h"

// Placeholder bodies; the transfer is written in this file.
void AppDelegate::loadURL(const QString &) {}
void AppDelegate::connectToHost(const QString &, std::int64_t, const QString &, std::optional<QString>) {}
void AppDelegate::cleanupConnection() {}
void AppDelegate::connectionTimeout() {}
void AppDelegate::connectionFailed(long, const QString &) {}
