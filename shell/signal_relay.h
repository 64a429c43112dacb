// Brings SIGTERM, SIGINT and SIGHUP over to the GUI thread, where the program can end cleanly.
#pragma once

#include "platform/file_descriptor.h"

#include <QObject>

#include <csignal>
#include <memory>

class QSocketNotifier;

// While it exists, the three signals only write their number into a socket pair; the notifier
// on the other end emits Received on the thread that made the relay. One relay at a time.
class TSignalRelay final : public QObject {
    Q_OBJECT

public:
    explicit TSignalRelay(QObject* parent = nullptr);
    ~TSignalRelay() override;

signals:
    void Received(int signalNumber);

private:
    void Drain();

    TFileDescriptor readEnd_;
    TFileDescriptor writeEnd_;
    std::unique_ptr<QSocketNotifier> notifier_;
    struct sigaction previous_[3]{};
    bool installed_ = false;
};
