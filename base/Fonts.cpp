/*
 * Builds fixed-width fonts scaled by one process-wide zoom factor, held in an atomic; a font
 * already made keeps its size when the factor changes.
 */
#include "base/Fonts.h"

#include <QFontDatabase>
#include <QStringList>

#include <atomic>

namespace {
std::atomic<double> zoomFactor{1.0};
}

QFont Fonts::fixedWidth(int pointSize)
{
    // Looked up on the first call only.
    static const bool haveMonaco = QFontDatabase::families().contains(QStringLiteral("Monaco"));
    QFont font = haveMonaco ? QFont(QStringLiteral("Monaco")) : QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Size 12 at zoom 1.5 gives 18 points; fractions are kept.
    font.setPointSizeF(pointSize * zoom());
    return font;
}

void Fonts::setZoom(double factor)
{
    zoomFactor.store(factor);
}

double Fonts::zoom()
{
    return zoomFactor.load();
}
