/*
 * Works out the colours a page is drawn in from a palette, and builds that palette from the
 * desktop's and the user's choice. Whether a page counts as dark is judged from the palette's own
 * base and text luminance, not from the choice, so a dark desktop that is merely followed gets the
 * dark item colours too. Those are passed through the contrast search against the actual
 * background before use. Nothing is kept between calls.
 */
#include "view/PageColours.h"

#include "view/PageRendering.h"

#include <algorithm>
#include <cmath>

namespace View {

namespace {

double channel(double value)
{
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

double luminance(const QColor &color)
{
    const QColor rgb = color.toRgb();
    // The weights add up to 1, so black gives 0 and white 1.
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

// Lighter on dark ground, warm hues kept apart from one another.
const QColor DarkItemColours[] = {
    QColor(),               // Info: the text colour
    QColor(0x6c, 0xd8, 0x6c), // Text: green
    QColor(0x8c, 0xb4, 0xff), // Directory: blue
    QColor(0xff, 0xb0, 0x5c), // Search: orange
    QColor(0xff, 0x7a, 0x7a), // Error: red
    QColor(0xa8, 0xa8, 0xa8), // Unsupported: grey
    QColor(0x4c, 0xd0, 0xd4), // Other: teal
};

QPalette withPage(QPalette palette, const QColor &base, const QColor &text, const QColor &highlight,
                  const QColor &highlightedText)
{
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Base, base);
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::Highlight, highlight);
        palette.setColor(group, QPalette::HighlightedText, highlightedText);
    }
    // Disabled text keeps the desktop's colour; only the ground behind it changes.
    palette.setColor(QPalette::Disabled, QPalette::Base, base);
    return palette;
}

} // namespace

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // The 0.05 keeps black from dividing by zero: white on black is 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableOn(const QColor &color, const QColor &background, double ratio)
{
    if (contrastRatio(color, background) >= ratio)
        return color;
    // Near 0.18 white and black contrast about equally: 1.05 / 0.23 = 4.57 and 0.23 / 0.05 = 4.6.
    // The target picked therefore reaches DarkContrast on any background, but not always
    // HighContrast.
    const bool lighten = luminance(background) < 0.18;
    const QColor target = lighten ? QColor(Qt::white) : QColor(Qt::black);
    // The least mix towards white (or black) that reads: contrast grows
    // with the mix, so halving finds it.
    double low = 0;
    double high = 1;
    const auto mix = [&](double t) {
        const QColor from = color.toRgb();
        return QColor::fromRgbF(float(from.redF() + (target.redF() - from.redF()) * t),
                                float(from.greenF() + (target.greenF() - from.greenF()) * t),
                                float(from.blueF() + (target.blueF() - from.blueF()) * t));
    };
    // low always falls short; high has passed or is still 1, untested.
    for (int i = 0; i < 24; ++i) {
        const double middle = (low + high) / 2;
        if (contrastRatio(mix(middle), background) >= ratio)
            high = middle;
        else
            low = middle;
    }
    // Rounded to 8 bits a channel, the mix may fall just short.
    QColor result = mix(high);
    for (double t = high; contrastRatio(result, background) < ratio && t < 1; t = std::min(1.0, t + 0.01))
        result = mix(t);
    // The loop above ends before mixing at 1, which is target itself. Target is also the answer
    // when even it misses the ratio.
    return contrastRatio(result, background) >= ratio ? result : target;
}

bool isDark(const QPalette &palette)
{
    return luminance(palette.color(QPalette::Base)) < luminance(palette.color(QPalette::Text));
}

ItemColours itemColours(const QPalette &palette)
{
    const QColor text = palette.color(QPalette::Text);
    ItemColours colours;
    if (!isDark(palette)) {
        // Must stay in the order of ItemColour, with Count entries, as the copy fills the array by
        // position.
        const QColor table[] = {text, TextItemColor, DirectoryItemColor, SearchItemColor,
                                ErrorItemColor, UnsupportedItemColor, OtherItemColor};
        std::copy(std::begin(table), std::end(table), colours.of);
        return colours;
    }
    const QColor base = palette.color(QPalette::Base);
    const bool highContrast = base == QColor(Qt::black) && text == QColor(Qt::white);
    const double ratio = highContrast ? HighContrast : DarkContrast;
    colours.of[0] = text;
    // Starts at 1 because the first entry of DarkItemColours is only a placeholder.
    for (int i = 1; i < int(ItemColour::Count); ++i)
        colours.of[i] = readableOn(DarkItemColours[i], base, ratio);
    return colours;
}

QPalette pagePalette(PageColours choice, const QPalette &desktop)
{
    switch (choice) {
    case PageColours::FollowDesktop:
        break;
    case PageColours::Light:
        // A desktop that is already light keeps its own colours, selection included.
        if (!isDark(desktop))
            return desktop;
        return withPage(desktop, Qt::white, Qt::black, QColor(0x1f, 0x5f, 0xa8), Qt::white);
    case PageColours::Dark:
        return withPage(desktop, QColor(0x1e, 0x1e, 0x1e), QColor(0xe6, 0xe6, 0xe6), QColor(0x3a, 0x6e, 0xa5),
                        Qt::white);
    case PageColours::HighContrast:
        return withPage(desktop, Qt::black, Qt::white, Qt::yellow, Qt::black);
    }
    return desktop;
}

} // namespace View
