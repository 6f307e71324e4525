#pragma once

#include <QFont>
#include <QString>
#include <QTextBrowser>

class QMimeData;

// The page view. What it copies carries the page's fixed-width font in its
// HTML: the runs of a page take the document's default font and name none,
// so pasted ASCII art would lose its alignment in a proportional font.
class PageView : public QTextBrowser {
    Q_OBJECT

public:
    using QTextBrowser::QTextBrowser;

    // The HTML of a copied fragment with the font on its body.
    static QString withFont(const QString &html, const QFont &font);
    // The HTML with each link's real target (see View::SameTargetMark).
    static QString withTargets(const QString &html);

protected:
    QMimeData *createMimeDataFromSelection() const override;
};
