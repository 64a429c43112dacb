// A drop's list of URLs as the jobs take it.
#include "shell/drop_handle.h"

#include "shell/gio_path.h"

#include <QByteArray>

namespace {

// The URIs of a text/uri-list, each line as it stands: RFC 2483's comments and empty lines left out.
QList<QByteArray> UrisOfList(const QByteArray& list) {
    QList<QByteArray> uris;
    for (const QByteArray& line : list.split('\n')) {
        QByteArray uri = line.trimmed();
        // Some sources end the list with a NUL, as they would a string.
        if (uri.endsWith('\0')) uri = uri.chopped(1).trimmed();
        if (!uri.isEmpty() && !uri.startsWith('#')) uris << std::move(uri);
    }
    return uris;
}

}  // namespace

TUrlDropHandle::TUrlDropHandle(QList<QUrl> urls) : urls_(std::move(urls)) {}

std::unique_ptr<TUrlDropHandle> TUrlDropHandle::OfUriList(const QByteArray& list) {
    std::unique_ptr<TUrlDropHandle> handle(new TUrlDropHandle);
    handle->encoded_ = UrisOfList(list);
    return handle;
}

std::uint32_t TUrlDropHandle::Count() const {
    return static_cast<std::uint32_t>(encoded_.isEmpty() ? urls_.size() : encoded_.size());
}

TDroppedItem TUrlDropHandle::Item(std::uint32_t index) const {
    if (index >= Count()) return {};
    const auto at = static_cast<qsizetype>(index);
    return ItemOf(encoded_.isEmpty() ? urls_[at] : QUrl::fromEncoded(encoded_[at]));
}

bool TUrlDropHandle::MayEndInGz(std::uint32_t index) const {
    if (index >= Count() || encoded_.isEmpty()) return TDropHandle::MayEndInGz(index);
    // A file: URI's local path is its path with the escapes decoded, never otherwise changed at
    // its end; so one whose last characters are plain and not ".gz" names no such path. One with
    // an escape near its end (".g%7A") is read whole, as is any other scheme's, whose path GIO
    // gives.
    const QByteArray& uri = encoded_[static_cast<qsizetype>(index)];
    constexpr qsizetype kTail = 9;  // ".gz" with each character escaped
    if (!uri.left(5).toLower().startsWith("file:") || uri.right(kTail).contains('%'))
        return TDropHandle::MayEndInGz(index);
    return uri.endsWith(".gz");
}

void TUrlDropHandle::Finish() {
    urls_.clear();
    urls_.squeeze();
    encoded_.clear();
    encoded_.squeeze();
}

TDroppedItem TUrlDropHandle::ItemOf(const QUrl& url) {
    // QUrl has already lower-cased the scheme and the host.
    const QString host = url.host();
    // A name that does not start at the root would be taken from wherever the program happens
    // to run, which is no folder the user chose: it names nothing.
    if (url.scheme().isEmpty() && host.isEmpty() && !url.path().startsWith(QLatin1Char('/')))
        return {url.toString(QUrl::FullyEncoded).toStdString(), false, TDroppedItem::TRefusal::NotAbsolute};
    // Another scheme is taken as the path GIO gives for it (GVfs's FUSE path of a remote folder it
    // has mounted), never with a query or a fragment that GIO might leave out.
    if (url.scheme() != QLatin1String("file") && !url.hasQuery() && !url.hasFragment())
        if (std::optional<std::string> path = GioLocalPath(url.toString(QUrl::FullyEncoded).toStdString()))
            return {std::move(*path), true};
    if (url.scheme() != QLatin1String("file") || !(host.isEmpty() || host == QLatin1String("localhost")))
        return {url.toDisplayString().toStdString(), false};
    // The fully encoded path keeps every byte that was not valid UTF-8 as an escape; decoding
    // the escapes ourselves gives those bytes back, where path() would have replaced them.
    const QByteArray raw = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    // A path ends at its first NUL, so one with a NUL inside would open another file: it is
    // refused, and the warning shows the URL as it was dropped, the %00 still in it.
    if (raw.contains('\0'))
        return {url.toString(QUrl::FullyEncoded).toStdString(), false, TDroppedItem::TRefusal::NotAPath};
    // A file's name spells '?' and '#' as %3F and %23; a bare one starts a query or a fragment,
    // which names no file, and the path before it would be another file.
    if (url.hasQuery() || url.hasFragment())
        return {url.toString(QUrl::FullyEncoded).toStdString(), false, TDroppedItem::TRefusal::QueryOrFragment};
    // file:rel.txt and file:../x carry no absolute path; never resolved against our own folder.
    if (!raw.startsWith('/'))
        return {url.toString(QUrl::FullyEncoded).toStdString(), false, TDroppedItem::TRefusal::NotAbsolute};
    return {std::string(raw.constData(), static_cast<std::size_t>(raw.size())), true};
}

QList<QUrl> TUrlDropHandle::UrlsOfUriList(const QByteArray& list) {
    QList<QUrl> urls;
    for (const QByteArray& uri : UrisOfList(list)) urls << QUrl::fromEncoded(uri);
    return urls;
}

TDropFilesEvent::TDropFilesEvent(std::unique_ptr<TDropHandle> drop) : QEvent(EventType()), drop_(std::move(drop)) {}

QEvent::Type TDropFilesEvent::EventType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}
