// What the desktop may ask of the running program: the window's side of its bus presence.
#pragma once

#include <QByteArray>
#include <QList>

// The window as the session bus reaches it, and no more: whoever implements this knows nothing
// of D-Bus, and the bus knows nothing of the window.
class IActivationTarget {
public:
    // Shows the window, brought back from minimised, and raises it.
    virtual void Raise() = 0;
    // Runs the URIs, each as the caller wrote it, as a drop of them, and raises the window.
    virtual void OpenUris(const QList<QByteArray>& uris) = 0;

protected:
    ~IActivationTarget() = default;
};
