#pragma once

#include <QByteArray>

// A menu of the given number of items, cycling through info, directory, text
// and search lines, as the rendering and find benchmarks load it.
inline QByteArray menuBytes(int items)
{
    QByteArray menu;
    for (int i = 0; i < items; ++i) {
        const QByteArray n = QByteArray::number(i);
        switch (i % 4) {
        case 0: menu += "iInformation line number " + n + "\tfake\t(NULL)\t0\r\n"; break;
        case 1: menu += "1Directory " + n + "\t/dir/" + n + "\tgopher.example.org\t70\r\n"; break;
        case 2: menu += "0Text file " + n + "\t/file" + n + ".txt\tgopher.example.org\t70\r\n"; break;
        default: menu += "7Search " + n + "\t/search/" + n + "\tgopher.example.org\t7070\r\n"; break;
        }
    }
    return menu + ".\r\n";
}
