// The program's one instance on the session bus: its name, its object, and a second start handing over.
#pragma once

#include "shell/desktop/activation_target.h"

#include <QString>

class QDBusMessage;

#include <memory>

// The desktop knows a running WEMBLE by its application id on the session bus, and talks to it
// through org.freedesktop.Application on the id's object path. The first start owns the name;
// a later one asks the owner to show itself and ends. Without a session bus nothing of this
// exists and every start is a program of its own, as before.
class TApplicationBus {
public:
    static const char* const kServiceName;  // io.github.wemble.wemble
    static const char* const kObjectPath;   // /io/github/wemble/wemble

    enum class TClaim {
        NoBus,  // no session bus, or it refused us: run alone
        Owner,  // the name is ours: run, and answer the calls
        Taken,  // another process holds the name
    };
    enum class THandOver {
        Answered,  // the owner took the request
        Gone,      // the owner went away before answering; the name may be free again
        NoWindow,  // the owner is still starting (asking about its component): run alone
        Failed,    // the owner is there but did not answer as WEMBLE does; the reason is in Error()
    };

    TApplicationBus();
    ~TApplicationBus();
    TApplicationBus(const TApplicationBus&) = delete;
    TApplicationBus& operator=(const TApplicationBus&) = delete;

    // Exports the object, then asks for the name, never waiting in the bus's queue for it: a
    // start that queued would sit unseen until the first one ends.
    TClaim Claim();
    // Asks the name's owner to show and raise its window, passing on this start's activation
    // token when the launcher gave one.
    THandOver ActivateOwner();
    // The start-up's whole choice: true when this process is to run the window (the name is
    // ours, or there is no bus), false when a running WEMBLE took the start over, or is there but
    // stuck, when Error() says why this start does nothing.
    bool ClaimOrHandOver();
    // Gives the name and the object up, so that a later start runs instead of handing over to a
    // process that can no longer take it. Safe to call more than once.
    void Release();
    bool Owner() const { return owner_; }
    const QString& Error() const { return error_; }

    // Where the calls go; null: nowhere yet (they fail, saying there is no window).
    void Attach(IActivationTarget* target);

    // What the owner's answer to Activate means, given whether the owner is still on the bus.
    static THandOver OutcomeOf(const QDBusMessage& reply, bool ownerStays);

private:
    struct TExport;

    IActivationTarget* target_ = nullptr;
    std::unique_ptr<TExport> export_;
    bool owner_ = false;
    QString error_;
};
