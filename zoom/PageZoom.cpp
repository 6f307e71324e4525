#include "zoom/PageZoom.h"

#include "base/Fonts.h"
#include "base/Settings.h"
#include "view/PageRendering.h"
#include "view/PageView.h"
#include "window/Menus.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QTextDocument>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr std::array Factors{0.5, 0.67, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
constexpr int NormalStep = 4;
const QString ZoomKey = QStringLiteral("view/zoomPercent");

// The step nearest to a stored percentage (the file may have been edited);
// a value that is no percentage of the menu's range gives the normal size,
// not the smallest one.
int stepFor(const QVariant &stored)
{
    bool ok = false;
    const int percent = stored.toInt(&ok);
    if (!ok || percent < Factors.front() * 100 || percent > Factors.back() * 100)
        return NormalStep;
    int best = NormalStep;
    for (int i = 0; i < int(Factors.size()); ++i) {
        if (std::abs(Factors[i] * 100 - percent) < std::abs(Factors[best] * 100 - percent))
            best = i;
    }
    return best;
}

} // namespace

PageZoom::PageZoom(QMainWindow *window, QObject *parent) : QObject(parent)
{
    QMenu *view = Menus::menu(window, "menuView", tr("&View"));
    view->addSeparator();
    zoomInAction = view->addAction(tr("Zoom &In"), this, &PageZoom::zoomIn);
    zoomInAction->setObjectName(QStringLiteral("actionZoomIn"));
    // Ctrl+= too: on most layouts "+" is the shifted "=".
    QList<QKeySequence> inKeys = QKeySequence::keyBindings(QKeySequence::ZoomIn);
    if (!inKeys.contains(QKeySequence(Qt::CTRL | Qt::Key_Equal)))
        inKeys.append(QKeySequence(Qt::CTRL | Qt::Key_Equal));
    zoomInAction->setShortcuts(inKeys);
    zoomOutAction = view->addAction(tr("Zoom &Out"), this, &PageZoom::zoomOut);
    zoomOutAction->setObjectName(QStringLiteral("actionZoomOut"));
    zoomOutAction->setShortcuts(QKeySequence::ZoomOut);
    resetAction = view->addAction(tr("&Actual Size"), this, &PageZoom::resetZoom);
    resetAction->setObjectName(QStringLiteral("actionActualSize"));
    resetAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));

    const auto settings = Settings::open();
    setStep(stepFor(settings->value(ZoomKey, 100)));
}

void PageZoom::attach(PageView *view)
{
    views.append(view);
    // The view's own Ctrl+wheel zoom would set its widget font, a
    // proportional one, on the page.
    view->viewport()->installEventFilter(this);
    // Its empty first page too, as a zoomed page would be shown on it.
    if (Fonts::zoom() != 1.0)
        applyTo(view);
}

void PageZoom::applyTo(PageView *view)
{
    view->document()->setDefaultFont(View::pageStyle(view->palette()).font);
}

double PageZoom::factor() const
{
    return Factors[step];
}

void PageZoom::zoomIn()
{
    setStep(step + 1);
}

void PageZoom::zoomOut()
{
    setStep(step - 1);
}

void PageZoom::resetZoom()
{
    setStep(NormalStep);
}

void PageZoom::followStep(int otherStep)
{
    const int wanted = std::clamp(otherStep, 0, int(Factors.size()) - 1);
    if (wanted == step)
        return;
    // The font size is the program's, set already; only this window's
    // pages and actions are behind.
    step = wanted;
    zoomInAction->setEnabled(step < int(Factors.size()) - 1);
    zoomOutAction->setEnabled(step > 0);
    views.removeAll(nullptr);
    for (PageView *view : std::as_const(views))
        applyTo(view);
    emit stepChanged(step);
}

void PageZoom::setStep(int wanted)
{
    const int before = step;
    step = std::clamp(wanted, 0, int(Factors.size()) - 1);
    zoomInAction->setEnabled(step < int(Factors.size()) - 1);
    zoomOutAction->setEnabled(step > 0);
    if (Fonts::zoom() != factor()) {
        Fonts::setZoom(factor());
        // The pages on show take the new size now; later pages are built
        // with it.
        views.removeAll(nullptr);
        for (PageView *view : std::as_const(views))
            applyTo(view);
    }
    const auto settings = Settings::open();
    const int percent = int(std::lround(factor() * 100));
    if (settings->value(ZoomKey, 100).toInt() != percent)
        settings->setValue(ZoomKey, percent);
    if (step != before)
        emit stepChanged(step);
}

bool PageZoom::eventFilter(QObject *, QEvent *event)
{
    if (event->type() != QEvent::Wheel)
        return false;
    auto *wheel = static_cast<QWheelEvent *>(event);
    if (!(wheel->modifiers() & Qt::ControlModifier))
        return false;
    // One step per notch (120); finer wheels add up to a notch.
    wheelDelta += wheel->angleDelta().y();
    while (wheelDelta >= 120) {
        wheelDelta -= 120;
        zoomIn();
    }
    while (wheelDelta <= -120) {
        wheelDelta += 120;
        zoomOut();
    }
    wheel->accept();
    return true;
}
