#pragma once

#include <QString>

// What the status area says about a page: its text, which image stands
// beside it, whether the spinner runs (a load under way: Go and Home wait),
// and the text's tooltip. The window shows the current page's.
struct PageStatus {
    enum class Icon { None, Connected, Failed };

    QString text;
    Icon icon = Icon::None;
    bool busy = false;
    QString toolTip;

    friend bool operator==(const PageStatus &, const PageStatus &) = default;
};
