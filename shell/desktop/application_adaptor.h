// The program's org.freedesktop.Application interface on the session bus.
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

class IActivationTarget;

// What launchers and file managers call on a running WEMBLE (and what a second start of it
// calls): the Desktop Entry's D-Bus activation interface. The calls are answered at once; the
// work they start runs on the window's thread afterwards, as a drop's does. Until there is a
// window (a start-up still asking about its component) Activate and Open fail with
// kNoWindowError: the caller learns that nothing was done, and a second start runs by itself.
class TApplicationAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    static const char* const kNoWindowError;  // io.github.wemble.wemble.Error.NoWindow

    // `connection` is the one the host is exported on, where the failures are answered.
    TApplicationAdaptor(QObject* host, const QDBusConnection& connection);
    // Where the calls go; null: nowhere yet, or no more.
    void SetTarget(IActivationTarget* target) { target_ = target; }

public slots:
    // Shows and raises the window.
    void Activate(const QVariantMap& platformData, const QDBusMessage& call);
    // Runs the URIs as a drop of them and raises the window.
    void Open(const QStringList& uris, const QVariantMap& platformData, const QDBusMessage& call);
    // The program has no actions; asked for one, it does nothing.
    void ActivateAction(const QString& actionName, const QVariantList& parameter, const QVariantMap& platformData);

private:
    // The target, or null after answering the call with kNoWindowError.
    IActivationTarget* TargetFor(const QDBusMessage& call) const;

    QDBusConnection connection_;
    IActivationTarget* target_ = nullptr;
};
