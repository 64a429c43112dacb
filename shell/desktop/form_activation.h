// The main window as the target of the desktop's activation requests.
#pragma once

#include "shell/desktop/activation_target.h"

class TMainForm;

// A request from the bus meets the window as the user's own actions do: Open is a drop of the
// URIs, posted to the window like one (queued behind a batch under way, each URI accepted or
// refused as a dropped one is), and both requests raise the window as a batch does.
class TFormActivation final : public IActivationTarget {
public:
    explicit TFormActivation(TMainForm& form) : form_(form) {}

    void Raise() override;
    void OpenUris(const QList<QByteArray>& uris) override;

private:
    TMainForm& form_;
};
