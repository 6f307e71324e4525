/*
 * Looks for the face once per run, at the first call, then builds a font at each call's size.
 */
#include "app/Fonts.h"

#include <QFontDatabase>
#include <QStringList>

QFont Fonts::fixedWidth(int pointSize)
{
    static const bool haveMonaco = QFontDatabase::families().contains(QStringLiteral("Monaco"));
    QFont font = haveMonaco ? QFont(QStringLiteral("Monaco")) : QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(pointSize);
    return font;
}
