// The main window as the target of the desktop's activation requests.
#include "shell/desktop/form_activation.h"

#include "shell/drop_handle.h"
#include "shell/form_jobs.h"
#include "shell/main_form.h"

#include <QCoreApplication>

#include <memory>

void TFormActivation::Raise() { form_.Jobs().ShowAndRaise(); }

void TFormActivation::OpenUris(const QList<QByteArray>& uris) {
    // An empty list is no drop: there is nothing for a batch to show.
    if (!uris.isEmpty())
        QCoreApplication::postEvent(&form_, new TDropFilesEvent(std::make_unique<TUrlDropHandle>(uris)));
    Raise();
}
