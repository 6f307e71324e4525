#include "view/PageView.h"

#include "view/PageRendering.h"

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
    // On the body for programs that read the page's style; on every run as
    // well, since a paste into a Qt program takes only what lies between the
    // fragment markers (and every run of a page has a style of its own).
    QString result = html.left(body);
    QStringView tag = QStringView(html).sliced(body, end - body);
    const qsizetype existing = tag.indexOf(QLatin1String("style=\""));
    if (existing >= 0) {
        result += tag.first(existing + 7);
        result += style + u' ';
        result += tag.mid(existing + 7);
    } else {
        result += tag;
        result += QLatin1String(" style=\"") + style + u'"';
    }
    const QString spanStyle = QLatin1String("<span style=\"");
    QStringView rest = QStringView(html).mid(end);
    for (qsizetype at; (at = rest.indexOf(spanStyle)) >= 0; rest = rest.mid(at + spanStyle.size())) {
        result += rest.first(at + spanStyle.size());
        result += style;
    }
    result += rest;
    return result;
}

QString PageView::withTargets(const QString &html)
{
    // Every link is written as <a href="...">, its href escaped (a quote in
    // it as &quot;).
    const QLatin1String open("<a href=\"");
    QString result;
    qsizetype from = 0;
    for (qsizetype at; (at = html.indexOf(open, from)) >= 0;) {
        const qsizetype start = at + open.size();
        const qsizetype end = html.indexOf(u'"', start);
        if (end < 0)
            break;
        result += QStringView(html).sliced(from, end - from);
        if (result.endsWith(View::SameTargetMark))
            result.chop(1);
        from = end;
    }
    if (from == 0)
        return html;
    result += QStringView(html).mid(from);
    return result;
}

QMimeData *PageView::createMimeDataFromSelection() const
{
    QMimeData *mime = QTextBrowser::createMimeDataFromSelection();
    if (mime && mime->hasHtml())
        mime->setHtml(withFont(withTargets(mime->html()), document()->defaultFont()));
    return mime;
}
