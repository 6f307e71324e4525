#pragma once

#include <QSettings>

#include <memory>

namespace Settings {

// The program's settings: Quillmere/Quillmere.conf in the user's
// configuration folder ($XDG_CONFIG_HOME, else ~/.config), whatever the
// running program's name, so that tests pointing XDG_CONFIG_HOME elsewhere
// never touch the user's own settings.
std::unique_ptr<QSettings> open();

} // namespace Settings
