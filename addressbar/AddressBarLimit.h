#pragma once

#include <QObject>
#include <QString>

class QLineEdit;

// Keeps what the user types or pastes into the address bar to a length that
// edits quickly: a line edit lays its whole text out at every keystroke, so a
// pasted megabyte held up each key for a third of a second. Addresses the
// program itself puts into the bar (a link, a history entry) are never cut,
// since a shortened address would load another item.
class AddressBarLimit : public QObject {
    Q_OBJECT

public:
    // Longer than any real selector (servers expect a few hundred bytes).
    static constexpr int MaxTypedLength = 16 * 1024;

    explicit AddressBarLimit(QLineEdit *bar);

    // What the user was told last, for the bar's tooltip and for tests.
    QString lastMessage() const { return message; }

signals:
    void inputRefused(const QString &message);

private:
    QLineEdit *bar;
    QString message;
};
