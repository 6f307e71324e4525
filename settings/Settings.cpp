#include "settings/Settings.h"

std::unique_ptr<QSettings> Settings::open()
{
    // The native format on Linux is an INI file named ".conf".
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quillmere"),
                                       QStringLiteral("Quillmere"));
}
