// A drop's list of URIs as the jobs take it: local paths as the file system spells them.
#pragma once

#include "jobs/drop_item.h"

#include <QByteArray>
#include <QEvent>
#include <QList>
#include <QUrl>

#include <memory>

// Local means a file: URI on no host or on localhost; its path is handed over as the bytes the
// URI spells, each escape as the byte it stands for and each raw byte as itself, so names that
// are no valid UTF-8 still open and no byte is ever replaced by another. A URI of another scheme
// is local where GIO gives a path for it (GVfs's FUSE path of a remote folder it has mounted).
// Anything else (another host, trash:, a remote folder GVfs does not serve, a URI that does not
// parse) is kept as the URI was given, for the warning to name, as is a file: URI whose path holds
// a NUL, does not start at the root, or that carries a query or a fragment; a bare name that does
// not start at the root is refused the same way.
//
// A drop's text/uri-list is kept as it came and each URI read only when the batch asks for it:
// a drop of ten thousand files starts its first one without waiting for the rest to be parsed.
class TUrlDropHandle final : public TDropHandle {
public:
    // URLs the program made itself.
    explicit TUrlDropHandle(QList<QUrl> urls);
    // URIs as their source wrote them, one each (the bus's Open arguments).
    explicit TUrlDropHandle(QList<QByteArray> uris);
    // The URIs of a text/uri-list, as UrisOfUriList reads them.
    static std::unique_ptr<TUrlDropHandle> OfUriList(const QByteArray& list);

    std::uint32_t Count() const override;
    TDroppedItem Item(std::uint32_t index) const override;
    bool MayEndInGz(std::uint32_t index) const override;
    void Finish() override;

    // What one URI names, read from its bytes as given.
    static TDroppedItem ItemOf(const QByteArray& uri);
    // The URIs of a text/uri-list as RFC 2483 reads it: one a line (CRLF or a bare LF), lines
    // beginning with '#' being comments, empty ones nothing; each line's bytes as they stand.
    static QList<QByteArray> UrisOfUriList(const QByteArray& list);

private:
    TUrlDropHandle() = default;

    // One of the two: URLs as made, or URIs still as given.
    QList<QUrl> urls_;
    QList<QByteArray> encoded_;
};

// Posted to the window by its drop handler so that the batch runs after the drag and drop
// handshake has been answered, never inside it.
class TDropFilesEvent final : public QEvent {
public:
    explicit TDropFilesEvent(std::unique_ptr<TDropHandle> drop);

    static QEvent::Type EventType();
    std::unique_ptr<TDropHandle> TakeDrop() { return std::move(drop_); }

private:
    std::unique_ptr<TDropHandle> drop_;
};
