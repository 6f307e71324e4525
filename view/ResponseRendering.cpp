#include "app/AppDelegate.h"

// Placeholder bodies; page completion, links and the search prompt go here.
void AppDelegate::connectionFinished() {}
bool AppDelegate::textViewClickedOnLink(QTextBrowser *, const QString &, int) { return true; }
void AppDelegate::loadSearchSheet() {}
void AppDelegate::showSearchPanel() {}
void AppDelegate::SendSearchClicked() {}
void AppDelegate::CancelSearchClicked() {}
void AppDelegate::searchSheetDidEnd(int) {}
