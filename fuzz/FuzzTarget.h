#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>

#include <cstddef>
#include <cstdint>

// Every fuzz target is one function over the raw input. Built as a libFuzzer
// program it gets libFuzzer's entry point; the regression test under
// tests/fuzz calls the same functions on the inputs kept in its data folder.
#ifdef QUILLMERE_LIBFUZZER
#define QUILLMERE_FUZZ_TARGET(function)                                         \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)    \
    {                                                                          \
        return function(data, size);                                           \
    }
#else
#define QUILLMERE_FUZZ_TARGET(function)
#endif

namespace Fuzz {

inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// Text layout needs a GUI application; the regression test has its own.
inline void ensureGuiApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(argc, argv);
}

// Splits the input at the first NUL byte into two parts (the second empty
// when there is none), for targets that take two texts.
inline std::pair<QByteArray, QByteArray> split(const QByteArray &input)
{
    const qsizetype at = input.indexOf('\0');
    if (at < 0)
        return {input, QByteArray()};
    return {input.left(at), input.mid(at + 1)};
}

} // namespace Fuzz
