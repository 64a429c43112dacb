// A drop's list of URIs as the jobs take it.
#include "shell/drop_handle.h"

#include "shell/gio_path.h"

#include <algorithm>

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

// The URI with each byte outside printable ASCII written as its escape. QUrl reads what it is
// given as UTF-8 and puts U+FFFD for every byte that is not, which would name another file; given
// only ASCII it replaces nothing, and an escape stands for the very byte the source wrote. (QUrl
// escapes spaces and control characters itself, so for those nothing changes.)
QByteArray AsciiOnly(const QByteArray& uri) {
    const auto plain = [](char c) { return c > ' ' && c < '\x7F'; };
    if (std::all_of(uri.begin(), uri.end(), plain)) return uri;
    static constexpr char kHex[] = "0123456789ABCDEF";
    QByteArray ascii;
    ascii.reserve(uri.size() * 3);
    for (const char c : uri) {
        if (plain(c)) {
            ascii += c;
            continue;
        }
        const auto byte = static_cast<unsigned char>(c);
        ascii += '%';
        ascii += kHex[byte >> 4];
        ascii += kHex[byte & 0xF];
    }
    return ascii;
}

// The URI as given for a warning to show, only a password in it left out: the text is what the
// user dropped, and ShownPath escapes whatever bytes in it are no UTF-8.
std::string AsGiven(const QByteArray& uri) {
    QByteArray shown = uri;
    const qsizetype slashes = uri.indexOf("://");
    if (slashes >= 0) {
        const qsizetype start = slashes + 3;
        qsizetype end = start;
        while (end < uri.size() && uri[end] != '/' && uri[end] != '?' && uri[end] != '#') ++end;
        const qsizetype at = uri.lastIndexOf('@', end - 1);
        const qsizetype colon = uri.indexOf(':', start);
        if (at >= start && colon >= 0 && colon < at) shown = uri.left(colon) + uri.mid(at);
    }
    return shown.toStdString();
}

}  // namespace

TUrlDropHandle::TUrlDropHandle(QList<QUrl> urls) : urls_(std::move(urls)) {}

TUrlDropHandle::TUrlDropHandle(QList<QByteArray> uris) : encoded_(std::move(uris)) {}

std::unique_ptr<TUrlDropHandle> TUrlDropHandle::OfUriList(const QByteArray& list) {
    return std::make_unique<TUrlDropHandle>(UrisOfList(list));
}

std::uint32_t TUrlDropHandle::Count() const {
    return static_cast<std::uint32_t>(encoded_.isEmpty() ? urls_.size() : encoded_.size());
}

TDroppedItem TUrlDropHandle::Item(std::uint32_t index) const {
    if (index >= Count()) return {};
    const auto at = static_cast<qsizetype>(index);
    return ItemOf(encoded_.isEmpty() ? urls_[at].toEncoded() : encoded_[at]);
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

TDroppedItem TUrlDropHandle::ItemOf(const QByteArray& uri) {
    const QUrl url = QUrl::fromEncoded(AsciiOnly(uri));
    // QUrl has already lower-cased the scheme and the host.
    const QString host = url.host();
    // A name that does not start at the root would be taken from wherever the program happens
    // to run, which is no folder the user chose: it names nothing.
    if (url.scheme().isEmpty() && host.isEmpty() && !url.path().startsWith(QLatin1Char('/')))
        return {AsGiven(uri), false, TDroppedItem::TRefusal::NotAbsolute};
    // A URI that does not parse names nothing: QUrl drops a host it cannot read and keeps the
    // path, which would be a file of this machine on whatever host the URI meant.
    if (!url.isValid()) return {AsGiven(uri), false};
    // Another scheme is taken as the path GIO gives for it (GVfs's FUSE path of a remote folder it
    // has mounted), never with a query or a fragment that GIO might leave out.
    if (url.scheme() != QLatin1String("file") && !url.hasQuery() && !url.hasFragment())
        if (std::optional<std::string> path = GioLocalPath(url.toString(QUrl::FullyEncoded).toStdString()))
            return {std::move(*path), true};
    // A user or a port says the path is some server's, whatever the host.
    if (url.scheme() != QLatin1String("file") || !(host.isEmpty() || host == QLatin1String("localhost")) ||
        !url.userInfo().isEmpty() || url.port() != -1)
        return {AsGiven(uri), false};
    // The fully encoded path keeps every byte as its escape or as itself; decoding the escapes
    // ourselves gives those bytes back, where path() would have replaced the ones that are no UTF-8.
    const QByteArray raw = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    // A path ends at its first NUL, so one with a NUL inside would open another file: it is
    // refused, and the warning shows the URI as it was dropped, the %00 still in it.
    if (raw.contains('\0')) return {AsGiven(uri), false, TDroppedItem::TRefusal::NotAPath};
    // A file's name spells '?' and '#' as %3F and %23; a bare one starts a query or a fragment,
    // which names no file, and the path before it would be another file.
    if (url.hasQuery() || url.hasFragment()) return {AsGiven(uri), false, TDroppedItem::TRefusal::QueryOrFragment};
    // file:rel.txt and file:../x carry no absolute path; never resolved against our own folder.
    if (!raw.startsWith('/')) return {AsGiven(uri), false, TDroppedItem::TRefusal::NotAbsolute};
    return {std::string(raw.constData(), static_cast<std::size_t>(raw.size())), true};
}

QList<QByteArray> TUrlDropHandle::UrisOfUriList(const QByteArray& list) { return UrisOfList(list); }

TDropFilesEvent::TDropFilesEvent(std::unique_ptr<TDropHandle> drop) : QEvent(EventType()), drop_(std::move(drop)) {}

QEvent::Type TDropFilesEvent::EventType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}
