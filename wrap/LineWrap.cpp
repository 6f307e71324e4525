#include "wrap/LineWrap.h"

#include "base/Settings.h"
#include "window/Menus.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QTextEdit>

const QString LineWrap::SettingKey = QStringLiteral("view/wrapLongLines");

LineWrap::LineWrap(QMainWindow *window, QTextEdit *view, QObject *parent) : QObject(parent), view(view)
{
    QMenu *menu = Menus::menu(window, "menuView", tr("&View"));
    menu->addSeparator();
    action = menu->addAction(tr("&Wrap Long Lines"));
    action->setObjectName(QStringLiteral("actionWrapLongLines"));
    action->setCheckable(true);
    action->setChecked(Settings::open()->value(SettingKey, true).toBool());
    setWraps(action->isChecked());
    connect(action, &QAction::toggled, this, &LineWrap::setWraps);
}

void LineWrap::setWraps(bool on)
{
    if (action->isChecked() != on)
        action->setChecked(on); // comes back here through toggled
    // The page's layout counts the rows of the page on show again.
    view->setLineWrapMode(on ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
    const auto settings = Settings::open();
    if (settings->value(SettingKey, true).toBool() != on)
        settings->setValue(SettingKey, on);
}
