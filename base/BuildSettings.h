#pragma once

#include <QByteArray>
#include <QString>

// What a build fixes about the program (CMake cache variables). Each program
// gets these from a file made from base/BuildSettings.cpp.in; the one in the
// core library holds the build's own values, and a program that brings its
// own (the tests' update programs) is linked without the core's copy.
namespace BuildSettings {

QString version(); // "1.1" when the build sets none
QString homeAddress();
QString updateHost();
QByteArray updatePublicKey(); // base64 minisign key; empty when the build has none

} // namespace BuildSettings
