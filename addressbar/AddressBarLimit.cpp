#include "addressbar/AddressBarLimit.h"

#include <QLineEdit>
#include <QToolButton>
#include <QTimer>
#include <QToolTip>
#include <QValidator>

#include <functional>

namespace {

// Refuses an edit that makes the text longer than the limit; shortening,
// and any edit of a long address the program put there, stay possible.
class LengthValidator : public QValidator {
public:
    LengthValidator(QLineEdit *bar, int limit, std::function<void()> refused)
        : QValidator(bar), limit(limit), refused(std::move(refused)), length(bar->text().size())
    {
        // The bar's text is already the edited one when it asks: the length
        // before the edit is kept here.
        connect(bar, &QLineEdit::textChanged, this, [this](const QString &text) { length = text.size(); });
    }

    State validate(QString &input, int &) const override
    {
        if (input.size() <= limit || input.size() <= length)
            return Acceptable;
        refused();
        return Invalid;
    }

private:
    int limit;
    qsizetype length;
    std::function<void()> refused;
};

} // namespace

AddressBarLimit::AddressBarLimit(QLineEdit *bar) : QObject(bar), bar(bar)
{
    // The bar's clear button shows only an icon.
    for (QToolButton *button : bar->findChildren<QToolButton *>())
        button->setAccessibleName(tr("Clear"));
    // Told after the edit is undone, not from inside it.
    bar->setValidator(new LengthValidator(bar, MaxTypedLength, [this] {
        QTimer::singleShot(0, this, [this] {
            message = tr("An address can be at most %L1 characters long; the text was not put in.")
                          .arg(MaxTypedLength);
            QToolTip::showText(this->bar->mapToGlobal(QPoint(0, this->bar->height())), message, this->bar);
            emit inputRefused(message);
        });
    }));
}
