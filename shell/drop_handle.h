// A drop's list of URLs as the jobs take it: local paths as the file system spells them.
#pragma once

#include "jobs/drop_item.h"

#include <QEvent>
#include <QList>
#include <QUrl>

#include <memory>

// Local means a file: URL on no host or on localhost; its path is handed over as the raw bytes
// its percent-escapes stand for, so names that are no valid UTF-8 still open. A URL of another
// scheme is local where GIO gives a path for it (GVfs's FUSE path of a remote folder it has
// mounted). Anything else (another host, trash:, a remote folder GVfs does not serve) is kept as
// the URL the user dropped, for the warning to name, as is a file: URL whose path holds a NUL,
// does not start at the root, or that carries a query or a fragment; a bare name that does not
// start at the root is refused the same way.
//
// A drop's text/uri-list is kept as it came and each URI read only when the batch asks for it:
// a drop of ten thousand files starts its first one without waiting for the rest to be parsed.
class TUrlDropHandle final : public TDropHandle {
public:
    explicit TUrlDropHandle(QList<QUrl> urls);
    // The URIs of a text/uri-list, as UrlsOfUriList reads them.
    static std::unique_ptr<TUrlDropHandle> OfUriList(const QByteArray& list);

    std::uint32_t Count() const override;
    TDroppedItem Item(std::uint32_t index) const override;
    bool MayEndInGz(std::uint32_t index) const override;
    void Finish() override;

    static TDroppedItem ItemOf(const QUrl& url);
    // The URIs of a text/uri-list as RFC 2483 reads it: one a line (CRLF or a bare LF), lines
    // beginning with '#' being comments, empty ones nothing.
    static QList<QUrl> UrlsOfUriList(const QByteArray& list);

private:
    TUrlDropHandle() = default;

    // One of the two: URLs as given, or the URIs of a list still encoded.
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
