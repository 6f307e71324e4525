#include "app/AppDelegate.h"

#include <QLineEdit>
#include <QPushButton>

namespace {
constexpr qsizetype kBackForwardLimit = 20;
}

void AppDelegate::goClicked()
{
    const QString text = addressBar->text();
    if (text.isEmpty())
        return;
    loadURL(text);
    savetohistory = true;
}

void AppDelegate::homeClicked()
{
    addressBar->setText(homeAddress);
    loadURL(homeAddress);
}

void AppDelegate::backClicked()
{
    if (historyIndex <= 0)
        return;
    --historyIndex;
    const QString entry = history.at(historyIndex);
    addressBar->setText(entry);
    loadURL(entry);
    updateHistoryButtons();
}

void AppDelegate::forwardClicked()
{
    if (historyIndex >= history.size() - 1)
        return;
    ++historyIndex;
    const QString entry = history.at(historyIndex);
    addressBar->setText(entry);
    loadURL(entry);
    updateHistoryButtons();
}

void AppDelegate::pushToHistory(const QString &address)
{
    if (historyIndex < history.size() - 1)
        history.erase(history.begin() + historyIndex + 1, history.end());
    history.append(address);
    if (history.size() > kBackForwardLimit)
        history.removeFirst();
    historyIndex = history.size() - 1;
    updateHistoryButtons();
}

void AppDelegate::updateHistoryButtons()
{
    BackButton->setEnabled(historyIndex > 0);
    ForwardButton->setEnabled(historyIndex < std::int64_t(history.size()) - 1);
}
