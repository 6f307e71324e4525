/*
 * Offers the page palettes as an exclusive submenu and keeps the attached views in the chosen one.
 * A menu click or a direct call goes through choose(), which stores the choice, repaints the views
 * and then tells listeners. A palette change of the application arrives through an event filter
 * and repaints the views from the new palette, leaving the setting alone.
 */
#include "colours/PageColourChoice.h"

#include "base/Settings.h"
#include "window/Menus.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QMenu>
#include <QTextEdit>

const QString PageColourChoice::SettingKey = QStringLiteral("view/pageColours");

namespace {

struct Choice {
    View::PageColours colours;
    const char *key;  // as the setting stores it
    const char *text; // in the menu
};

// The rows must follow the enum's values from 0 up, because actions are looked up by int(colours).
// If a key is changed, a setting saved under the old one falls back to the default.
const Choice Choices[] = {
    {View::PageColours::FollowDesktop, "desktop", QT_TRANSLATE_NOOP("PageColourChoice", "Follow the desktop")},
    {View::PageColours::Light, "light", QT_TRANSLATE_NOOP("PageColourChoice", "Light")},
    {View::PageColours::Dark, "dark", QT_TRANSLATE_NOOP("PageColourChoice", "Dark")},
    {View::PageColours::HighContrast, "high-contrast", QT_TRANSLATE_NOOP("PageColourChoice", "High contrast")},
};

} // namespace

PageColourChoice::PageColourChoice(QMainWindow *window, QTextEdit *view, QObject *parent) : QObject(parent)
{
    QMenu *menu = Menus::menu(window, "menuView", tr("&View"))->addMenu(tr("Page &Colours"));
    menu->setObjectName(QStringLiteral("menuPageColours"));
    group = new QActionGroup(this);
    const QString stored = Settings::open()->value(SettingKey).toString();
    for (const Choice &choice : Choices) {
        QAction *action = menu->addAction(tr(choice.text));
        action->setCheckable(true);
        action->setData(int(choice.colours));
        group->addAction(action);
        if (stored == QLatin1String(choice.key))
            current = choice.colours;
    }
    // setChecked() does not emit triggered, so restoring the choice does not run choose().
    group->actions().at(int(current))->setChecked(true);
    connect(group, &QActionGroup::triggered, this,
            [this](QAction *action) { choose(View::PageColours(action->data().toInt())); });
    // The desktop may change its palette while the program runs.
    qApp->installEventFilter(this);
    attach(view);
}

void PageColourChoice::attach(QTextEdit *view)
{
    if (!view)
        return;
    // Drops views destroyed since the last call, which QPointer has set to null.
    views.removeAll(nullptr);
    views.append(view);
    applying = true;
    applyTo(view);
    applying = false;
}

void PageColourChoice::choose(View::PageColours colours)
{
    group->actions().at(int(colours))->setChecked(true);
    if (colours == current)
        return;
    current = colours;
    for (const Choice &choice : Choices) {
        if (choice.colours == colours)
            Settings::open()->setValue(SettingKey, QString::fromLatin1(choice.key));
    }
    apply();
    emit pageColoursChanged();
}

void PageColourChoice::apply()
{
    applying = true;
    for (const QPointer<QTextEdit> &view : std::as_const(views)) {
        if (view)
            applyTo(view);
    }
    applying = false;
}

void PageColourChoice::applyTo(QTextEdit *view)
{
    // Starts from the application's palette for this widget's class; view->palette() would already
    // carry the previous choice.
    view->setPalette(View::pagePalette(current, QApplication::palette(view)));
}

bool PageColourChoice::eventFilter(QObject *watched, QEvent *event)
{
    // A filter on qApp sees the events of other objects too, hence the first test.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange && !applying) {
        apply();
        if (current == View::PageColours::FollowDesktop)
            emit pageColoursChanged();
    }
    return false;
}
