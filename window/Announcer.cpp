#include "window/Announcer.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace {

// Marks the widget of no size that a screen reader knows as a notification.
constexpr char NoticeProperty[] = "quillmereNotice";

class NoticeAccessible : public QAccessibleWidget {
public:
    explicit NoticeAccessible(QWidget *widget) : QAccessibleWidget(widget, QAccessible::Notification) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name || t == QAccessible::Description)
            return widget()->accessibleName();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface *noticeFactory(const QString &, QObject *object)
{
    if (object && object->isWidgetType() && object->property(NoticeProperty).toBool())
        return new NoticeAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

Announcer::Announcer(QWidget *area) : QObject(area)
{
    static bool installed = false;
    if (!installed) {
        installed = true;
        QAccessible::installFactory(noticeFactory);
    }
    note = new QWidget(area);
    note->setProperty(NoticeProperty, true);
    note->setObjectName(QStringLiteral("announcement"));
    note->setFocusPolicy(Qt::NoFocus);
    note->setAttribute(Qt::WA_TransparentForMouseEvents);
    note->setGeometry(0, 0, 0, 0);
    note->hide();
}

void Announcer::announce(const QString &text)
{
    if (!note || text.isEmpty())
        return;
    // A reader speaks a notification as it comes into sight: hidden first,
    // the same words are said again.
    note->hide();
    note->setAccessibleName(text);
    note->show();
}
