/*
 * Sets the updater up and takes it down: it settles the folders and the host, builds three dialogs
 * from their descriptions and keeps guarded pointers to them. createWindows has to come before a
 * check, because the code that presents an outcome uses the dialog pointers without testing them.
 * At the end the worker threads are joined before the dialogs are deleted.
 */
#include "update/Updater.h"

#include "update/Install.h"
#include "update/UpdateWorkers.h"
#include "update/Version.h"
#include "update/WindowFit.h"

#include "ui_UpdateNoNewWindow.h"
#include "ui_UpdateSearchingWindow.h"
#include "ui_UpdateWindow.h"

#include <QDir>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

Updater::Updater(std::function<void()> quit, QObject *parent)
    : QObject(parent), homeFolder(QDir::homePath()), volumesFolder(Install::defaultVolumesFolder()),
      applicationsFolder(Install::defaultApplicationsFolder()), quit(std::move(quit)),
      workers(std::make_unique<UpdateWorkers>())
{
    // A trial run (and the test suite) can point the check elsewhere, or turn
    // it off with an empty value; what is installed must still carry the
    // built-in key's signature.
    if (qEnvironmentVariableIsSet("QUILLMERE_UPDATE_HOST"))
        host = qEnvironmentVariable("QUILLMERE_UPDATE_HOST");
}

Updater::~Updater()
{
    // The workers first: they post to this object and use its counters.
    workers.reset();
    // A window that already went with its parent reads as null through its QPointer, and deleting
    // null does nothing.
    for (const QPointer<QWidget> &window : std::as_const(windows))
        delete window.data();
}

void Updater::createWindows(QWidget *parentWindow)
{
    // The callback reads `running` at each attempt to close, not once when the dialog is made.
    auto *offer = new UpdateOfferDialog(parentWindow, [this] { return !running; });
    // The Ui object only hands out pointers; the widgets belong to the dialog and outlive this
    // local.
    Ui::UpdateWindow offerUi;
    offerUi.setupUi(offer);
    UpdateWindow = offer;
    UpdateButton = offerUi.UpdateButton;
    LaterButton = offerUi.LaterButton;
    ProgressUpdate = offerUi.ProgressUpdate;
    progressLabel = offerUi.progressLabel;
    ErrImage = offerUi.ErrImage;
    NrmlImage = offerUi.NrmlImage;
    NrmlImage->setPixmap(QIcon(QStringLiteral(":/icons/quillmere.svg")).pixmap(64, 64));
    ErrImage->setPixmap(QIcon(QStringLiteral(":/icons/failed.svg")).pixmap(24, 24));
    ErrImage->setHidden(true);
    progressLabel->setHidden(true);
    ProgressUpdate->setHidden(true);
    connect(UpdateButton, &QPushButton::clicked, this, &Updater::updateClicked);
    // QDialog's close event goes through reject(), so this button obeys the same guard as the
    // Escape key.
    connect(LaterButton, &QPushButton::clicked, offer, &QWidget::close);

    auto *searching = new QDialog(parentWindow);
    Ui::UpdateSearchingWindow searchingUi;
    searchingUi.setupUi(searching);
    UpdateSearchingWindow = searching;
    ProgressSearchUpdate = searchingUi.ProgressSearchUpdate;

    auto *noNew = new QDialog(parentWindow);
    Ui::UpdateNoNewWindow noNewUi;
    noNewUi.setupUi(noNew);
    // Only a starting text: updateCheckFinished rewrites this label for each answer it shows here.
    noNewUi.versionLabel->setText(tr("You are running the newest version, %1.").arg(localVersion()));
    UpdateNoNewWindow = noNew;
    connect(noNewUi.okButton, &QPushButton::clicked, noNew, &QDialog::accept);

    // Their texts must stay whole in any font as progress appears.
    for (QWidget *updateWindow : {UpdateWindow, UpdateSearchingWindow, UpdateNoNewWindow}) {
        WindowFit::keepContentsWhole(updateWindow);
        windows.append(updateWindow);
    }
}

QString Updater::localVersion()
{
    return UpdateVersion::local();
}

bool Updater::versionIsGreaterThan(const QString &a, const QString &b)
{
    return UpdateVersion::isGreaterThan(a, b);
}
