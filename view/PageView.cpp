#include "view/PageView.h"

#include <QMimeData>
#include <QTextDocument>

QString PageView::withFont(const QString &html, const QFont &font)
{
    const qsizetype body = html.indexOf(QLatin1String("<body"));
    const qsizetype end = body < 0 ? -1 : html.indexOf(u'>', body);
    if (end < 0)
        return html;
    QString family = font.family().toHtmlEscaped();
    family.replace(u'\'', QLatin1String("&#39;"));
    const QString size = font.pointSizeF() > 0 ? QString::number(font.pointSizeF()) + QLatin1String("pt")
                                                : QString::number(font.pixelSize()) + QLatin1String("px");
    const QString style = QStringLiteral("font-family:'%1', monospace; font-size:%2;").arg(family, size);
    const QStringView tag = QStringView(html).sliced(body, end - body);
    const qsizetype existing = tag.indexOf(QLatin1String("style=\""));
    QString result = html;
    if (existing >= 0)
        result.insert(body + existing + 7, style + u' ');
    else
        result.insert(end, QLatin1String(" style=\"") + style + u'"');
    return result;
}

QMimeData *PageView::createMimeDataFromSelection() const
{
    QMimeData *mime = QTextBrowser::createMimeDataFromSelection();
    if (mime && mime->hasHtml())
        mime->setHtml(withFont(mime->html(), document()->defaultFont()));
    return mime;
}
