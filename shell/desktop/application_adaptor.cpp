// The program's org.freedesktop.Application interface on the session bus.
#include "shell/desktop/application_adaptor.h"

#include "shell/desktop/activation_target.h"

#include <QByteArray>
#include <QList>

const char* const TApplicationAdaptor::kNoWindowError = "io.github.wemble.wemble.Error.NoWindow";

TApplicationAdaptor::TApplicationAdaptor(QObject* host, const QDBusConnection& connection)
    : QDBusAbstractAdaptor(host), connection_(connection) {}

IActivationTarget* TApplicationAdaptor::TargetFor(const QDBusMessage& call) const {
    if (target_) return target_;
    call.setDelayedReply(true);
    connection_.send(call.createErrorReply(
        QString::fromLatin1(kNoWindowError), QStringLiteral("WEMBLE is starting and has no window yet")));
    return nullptr;
}

void TApplicationAdaptor::Activate(const QVariantMap&, const QDBusMessage& call) {
    if (IActivationTarget* target = TargetFor(call)) target->Raise();
}

void TApplicationAdaptor::Open(const QStringList& uris, const QVariantMap&, const QDBusMessage& call) {
    IActivationTarget* target = TargetFor(call);
    if (!target) return;
    // Read as one line of a dropped text/uri-list is, so that each URI is taken or refused as
    // its drop would be; but whole: an argument is one URI, never a list to split or a comment.
    // The bus carries strings as UTF-8, which is what a URI's bytes are here: a name that is no
    // UTF-8 comes escaped, and the escapes are read as the bytes they stand for.
    QList<QByteArray> bytes;
    bytes.reserve(uris.size());
    for (const QString& uri : uris) bytes << uri.toUtf8();
    target->OpenUris(bytes);
}

void TApplicationAdaptor::ActivateAction(const QString&, const QVariantList&, const QVariantMap&) {}
