/*
 * Keeps a checkable menu action, the attached views and a stored setting in step. Toggling the
 * action runs setWraps, which updates the live views, then the setting; attach gives a later view
 * the action's current state.
 */
#include "wrap/LineWrap.h"

#include "base/Settings.h"
#include "window/Menus.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QTextEdit>

const QString LineWrap::SettingKey = QStringLiteral("view/wrapLongLines");

LineWrap::LineWrap(QMainWindow *window, QTextEdit *view, QObject *parent) : QObject(parent)
{
    QMenu *menu = Menus::menu(window, "menuView", tr("&View"));
    menu->addSeparator();
    action = menu->addAction(tr("&Wrap Long Lines"));
    action->setObjectName(QStringLiteral("actionWrapLongLines"));
    action->setCheckable(true);
    // Set before the connect, so restoring the stored choice doesn't run setWraps.
    action->setChecked(Settings::open()->value(SettingKey, true).toBool());
    connect(action, &QAction::toggled, this, &LineWrap::setWraps);
    if (view)
        attach(view);
}

void LineWrap::attach(QTextEdit *view)
{
    if (!view)
        return;
    views.removeAll(nullptr);
    views.append(view);
    view->setLineWrapMode(action->isChecked() ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
}

void LineWrap::setWraps(bool on)
{
    // The nested call finds the action already matching, so it goes no deeper.
    if (action->isChecked() != on)
        action->setChecked(on); // comes back here through toggled
    // The page's layout counts the rows of the page on show again.
    for (const QPointer<QTextEdit> &view : std::as_const(views)) {
        if (view)
            view->setLineWrapMode(on ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
    }
    const auto settings = Settings::open();
    // A missing key reads as true, so wrapping on with nothing stored writes nothing.
    if (settings->value(SettingKey, true).toBool() != on)
        settings->setValue(SettingKey, on);
}
